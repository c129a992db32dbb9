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
  // Calls sent and not yet answered: past this many, a call is refused here and never sent.
  var MAX_PENDING = Number("@@MAX_PENDING_CALLS@@");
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
  var pending = 0;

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

  function refused(reason) {
    return apply(reject, NativePromise, [reason]);
  }

  function invoke(cmd, args) {
    if (!postMessage) {
      return refused("IPC channel unavailable");
    }
    if (pending >= MAX_PENDING) {
      return refused("too many calls waiting for an answer in this page (limit " + MAX_PENDING + ")");
    }
    var name;
    var argsText;
    try {
      name = stringify(toText(cmd));
      argsText = args === undefined ? "{}" : stringify(args);
    } catch (error) {
      // A cycle, a BigInt, an object too deep for the engine: nothing of it can be sent.
      var why;
      try {
        why = toText(error);
      } catch (_) {
        why = "unknown error";
      }
      return refused("the arguments of this call cannot be sent: " + why);
    }
    // The secret is joined as text: no object that holds it ever reaches page code (toJSON).
    var body = '{"secret":"' + SECRET + '","cmd":' + name + ',"args":' +
      (typeof argsText === "string" ? argsText : "null") + "}";
    pending++;
    return new NativePromise(function (resolve, fail) {
      var settled = false;
      var settle = function () {
        if (!settled) {
          settled = true;
          pending--;
        }
      };
      var answered = function (text) {
        settle();
        var answer = parse(text);
        if (answer.ok) {
          resolve(answer.value);
        } else {
          fail(answer.value);
        }
      };
      var lost = function (error) {
        settle();
        fail(error);
      };
      if (documentToken === null) {
        apply(mapSet, waiting, [nextWaitingId++, [body, answered, lost]]);
      } else {
        post(body, answered, lost);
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
