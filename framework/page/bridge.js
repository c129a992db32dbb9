// The page side of the command bridge: window.__ipc__.invoke and event callbacks, top frame only.
(function () {
  if (window.__ipc__) {
    return;
  }
  var SECRET = "@@IPC_SECRET@@";
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__ipc__;
  var callbacks = new Map();
  var nextCallbackId = 1;

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function invoke(cmd, args) {
    if (!channel) {
      return Promise.reject("IPC channel unavailable");
    }
    var body = JSON.stringify({ secret: SECRET, cmd: String(cmd), args: args === undefined ? {} : args });
    return channel.postMessage(body).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) {
        return answer.value;
      }
      throw answer.value;
    });
  }

  // Native code delivers events here: one callback id, one message {event, id, payload}.
  function dispatch(id, message) {
    var entry = callbacks.get(id);
    if (!entry) {
      return;
    }
    if (entry.once) {
      callbacks.delete(id);
    }
    try {
      entry.fn(message);
    } catch (error) {
      console.error(error);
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
