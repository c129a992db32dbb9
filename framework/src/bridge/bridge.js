// The page side of the command bridge: window.__ipc__.invoke and event callbacks, top frame only.
(function () {
  "use strict";
  if (window.__ipc__) {
    return;
  }
  // This runs before any page script. Everything used after this point is taken now, so a page
  // that replaces JSON, String, Map, Promise.prototype.then or the channel's postMessage can
  // neither see the secret nor change what is sent.
  var SECRET = "@@IPC_SECRET@@";
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__ipc__;
  var postMessage = channel ? channel.postMessage : undefined;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var NativePromise = Promise;
  var then = Promise.prototype.then;
  var reject = Promise.reject;
  var NativeMap = Map;
  var mapGet = Map.prototype.get;
  var mapSet = Map.prototype.set;
  var mapDelete = Map.prototype.delete;
  var mapForEach = Map.prototype.forEach;
  var logError = console.error;
  var callbacks = new NativeMap();
  var nextCallbackId = 1;

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    apply(mapSet, callbacks, [id, { fn: fn, once: !!once }]);
    return id;
  }

  // Native code gives each committed document its own token; a call carries it, so the call is
  // judged by this page even if the view has moved on when it arrives.
  var documentToken = null;
  // Calls made before the token came, in order; a Map, whose methods were taken above, so that
  // no array method of the page ever sees a body with the secret.
  var waiting = new NativeMap();
  var nextWaitingId = 1;

  function post(body, resolve, fail) {
    var sent = apply(postMessage, channel, [[documentToken, body]]);
    apply(then, sent, [resolve, fail]);
  }

  function attach(token) {
    if (documentToken !== null) {
      return;
    }
    documentToken = toText(token);
    var calls = waiting;
    waiting = new NativeMap();
    apply(mapForEach, calls, [function (call) {
      post(call[0], call[1], call[2]);
    }]);
  }

  function invoke(cmd, args) {
    if (!postMessage) {
      return apply(reject, NativePromise, ["IPC channel unavailable"]);
    }
    var argsText = args === undefined ? "{}" : stringify(args);
    // The secret is joined as text: no object that holds it ever reaches page code (toJSON).
    var body = '{"secret":"' + SECRET + '","cmd":' + stringify(toText(cmd)) + ',"args":' +
      (typeof argsText === "string" ? argsText : "null") + "}";
    return new NativePromise(function (resolve, fail) {
      var answered = function (text) {
        var answer = parse(text);
        if (answer.ok) {
          resolve(answer.value);
        } else {
          fail(answer.value);
        }
      };
      if (documentToken === null) {
        apply(mapSet, waiting, [nextWaitingId++, [body, answered, fail]]);
      } else {
        post(body, answered, fail);
      }
    });
  }

  // Native code delivers events here: one callback id, one message {event, id, payload}.
  function dispatch(id, message) {
    var entry = apply(mapGet, callbacks, [id]);
    if (!entry) {
      return;
    }
    if (entry.once) {
      apply(mapDelete, callbacks, [id]);
    }
    try {
      entry.fn(message);
    } catch (error) {
      apply(logError, console, [error]);
    }
  }

  Object.defineProperty(window, "__ipc__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      dispatch: dispatch,
      attach: attach
    }),
    writable: false,
    configurable: false
  });
})();
