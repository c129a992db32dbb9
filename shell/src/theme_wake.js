// Evaluated in a tab page's isolated world after every finished load, as the body of a function
// given hostSignal(): signals when installed (or found installed) and whenever the root element's
// class list changes or the root element is replaced, at most once per 100 ms. It sends no theme:
// a signal only asks for a probe, whose reading is the page's word.
if (window.__nuvraThemeWake) {
  hostSignal();
  return;
}
window.__nuvraThemeWake = true;
let waiting = false;
let missed = false;
const wake = () => {
  if (waiting) {
    missed = true;
    return;
  }
  waiting = true;
  hostSignal();
  setTimeout(() => {
    waiting = false;
    if (missed) {
      missed = false;
      wake();
    }
  }, 100);
};
const classes = new MutationObserver(wake);
const watchRoot = () => {
  classes.disconnect();
  if (document.documentElement) {
    classes.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  }
};
new MutationObserver(() => {
  watchRoot();
  wake();
}).observe(document, { childList: true });
watchRoot();
wake();
