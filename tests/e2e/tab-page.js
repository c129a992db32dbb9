// Helpers of the end-to-end cases that drive one tab page: the application on a home page,
// the tab list, a real click into the page, and waiting until the active tab shows a page.
import { execFileSync } from 'node:child_process';
import { withApp, configToml, invoke, until, waitInPage, x11WindowsNamed } from './harness.js';

export function withTabPage(fixtures, homePath, body, options = {}) {
  return withApp({ ...options, configToml: configToml({ homeUrl: fixtures.url(homePath) }) }, async (app) => {
    await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
    return body(app);
  });
}

export const listTabs = async (driver) => (await invoke(driver, 'list_tabs')).value;
export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A real click in the middle of the tab area, below the chrome band.
export function clickTab() {
  const [window] = x11WindowsNamed('Nuvra - ERP');
  execFileSync('xdotool', ['mousemove', '--window', window.id, '640', '400', 'click', '1']);
}

export async function untilActiveTabShows(driver, title) {
  await until(async () => {
    const active = (await listTabs(driver)).find((tab) => tab.active);
    return active?.title === title && !active.loading;
  }, { what: `the tab "${title}"` });
  await pause(200); // the page's own script has run
}
