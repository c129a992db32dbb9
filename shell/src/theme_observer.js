// Installed once per document of a tab page: reports changes of the root element's dark mark
// through set_app_theme wherever the page has the API object to call it.

(() => {
  if (window.__NUVRA_THEME_OBSERVER__) {
    return;
  }
  window.__NUVRA_THEME_OBSERVER__ = true;
  const readTheme = () =>
    document.documentElement.classList.contains("dark") ? "dark" : "light";
  const notify = () => {
    const theme = readTheme();
    try {
      const api = window.__app__;
      const core = api && api.core;
      if (core && typeof core.invoke === "function") {
        core.invoke("set_app_theme", { theme: theme });
      }
    } catch {
      // A page that cannot report keeps the chrome in step through the probe.
    }
  };
  let last = readTheme();
  const observer = new MutationObserver(() => {
    const next = readTheme();
    if (next !== last) {
      last = next;
      notify();
    }
  });
  observer.observe(document.documentElement, {
    attributes: true,
    attributeFilter: ["class"],
  });
})();
