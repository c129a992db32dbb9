// Opens http(s), mailto and tel links meant for a new window (target _blank, Ctrl or Shift) outside.
(function () {
  // The page policy's schemes for the desktop's handler, put in when the script is added.
  var OPENABLE = "@@OPENABLE_SCHEMES@@".split(" ");
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    var link = event.target && event.target.closest ? event.target.closest("a") : null;
    if (!link || !link.href) {
      return;
    }
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    var url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (OPENABLE.indexOf(url.protocol) === -1 || !window.__ipc__) {
      return;
    }
    event.preventDefault();
    window.__ipc__.invoke("opener:open_url", { url: url.href }).catch(function () {});
  });
})();
