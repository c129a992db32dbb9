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
  var post = channel ? channel.postMessage : undefined;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var NativePromise = Promise;
  var then = Promise.prototype.then;
  var reject = Promise.reject;
  var mapGet = Map.prototype.get;
  var mapSet = Map.prototype.set;
  var mapDelete = Map.prototype.delete;
  var logError = console.error;
  var callbacks = new Map();
  var nextCallbackId = 1;

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    apply(mapSet, callbacks, [id, { fn: fn, once: !!once }]);
    return id;
  }

  function unregisterCallback(id) {
    apply(mapDelete, callbacks, [id]);
  }

  function invoke(cmd, args) {
    if (!post) {
      return apply(reject, NativePromise, ["IPC channel unavailable"]);
    }
    var argsText = args === undefined ? "{}" : stringify(args);
    // The secret is joined as text: no object that holds it ever reaches page code (toJSON).
    var body = '{"secret":"' + SECRET + '","cmd":' + stringify(toText(cmd)) + ',"args":' +
      (typeof argsText === "string" ? argsText : "null") + "}";
    var sent = apply(post, channel, [body]);
    return new NativePromise(function (resolve, fail) {
      apply(then, sent, [function (text) {
        var answer = parse(text);
        if (answer.ok) {
          resolve(answer.value);
        } else {
          fail(answer.value);
        }
      }, fail]);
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
      unregisterCallback: unregisterCallback,
      dispatch: dispatch
    }),
    writable: false,
    configurable: false
  });
})();
