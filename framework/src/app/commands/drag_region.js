// Window dragging for pages: pressing the primary button on an element marked
// data-drag-region (or inside one) moves the window; a double click there
// toggles maximize. Runs at document start in the top frame of every web view.
(function () {
  'use strict';
  if (window.top !== window) return;

  var ATTRIBUTE = 'data-drag-region';
  // A press on a control inside a drag region belongs to the control.
  var INTERACTIVE = 'a[href],button,input,select,textarea,label,summary,' +
    '[contenteditable=""],[contenteditable="true"],[role="button"],[role="link"],[role="tab"]';

  function closest(element, selector) {
    for (var node = element; node && node.nodeType === 1; node = node.parentElement) {
      if (matches(node, selector)) return node;
    }
    return null;
  }

  function matches(element, selector) {
    var fn = element.matches || element.webkitMatchesSelector;
    return fn ? fn.call(element, selector) : false;
  }

  function dragRegionOf(target) {
    var element = target && target.nodeType === 1 ? target : target && target.parentElement;
    if (!element) return null;
    var region = closest(element, '[' + ATTRIBUTE + ']');
    if (!region) return null;
    var control = closest(element, INTERACTIVE);
    // Only a control inside the region (or the region itself) takes the press.
    if (control && region.contains(control)) return null;
    return region;
  }

  function invoke(name) {
    var ipc = window.__ipc__;
    if (!ipc || typeof ipc.invoke !== 'function') return;
    try {
      var answer = ipc.invoke(name, {});
      if (answer && typeof answer.then === 'function') answer.then(null, function () {});
    } catch {
      // Nothing to tell the page: the window simply does not move.
    }
  }

  // The move starts at the first movement with the button held, not at the
  // press: a window manager's move grab would take the release and the second
  // press of a double click away from the page.
  var pressed = false;

  window.addEventListener('mousedown', function (event) {
    pressed = false;
    if (event.button !== 0 || !dragRegionOf(event.target)) return;
    if (event.detail === 2) {
      invoke('window:internal_toggle_maximize');
    } else {
      pressed = true;
    }
  });

  window.addEventListener('mousemove', function (event) {
    if (!pressed) return;
    pressed = false;
    if (event.buttons & 1) invoke('window:start_dragging');
  });

  window.addEventListener('mouseup', function () {
    pressed = false;
  });
})();
