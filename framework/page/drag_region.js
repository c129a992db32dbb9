(function () {
  function inDragRegion(target) {
    return target && target.closest && target.closest("[data-app-drag-region]");
  }
  window.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || !inDragRegion(event.target) || !window.__ipc__) {
      return;
    }
    if (event.detail === 2) {
      window.__ipc__.invoke("window:internal_toggle_maximize", {}).catch(function () {});
      return;
    }
    window.__ipc__.invoke("window:start_dragging", {}).catch(function () {});
  });
})();
