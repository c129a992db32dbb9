import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startFixtureServer } from './fixture-server.js';
import path from 'node:path';
import {
  BINARY, startApp, makeUserDirs, configToml, invoke, loadedWithTitle, recordEvents, recorded, until, waitInPage,
  x11WindowsNamed, mainWindow, pixel, resizeContent, test, exitOf,
} from './harness.js';
import { startBus, startStatusArea } from './status-area.js';

let fixtures;
before(async () => {
  fixtures = await startFixtureServer();
});
after(() => fixtures.close());

// The stop is registered before anything can fail, so the test ends what it started whatever
// happens (node:test runs it after the test, passed or failed).
async function startWith(t, config, env = {}) {
  const app = await startApp({ configToml: configToml(config), env });
  t.after(() => app.stop());
  await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  return app;
}

const tabIds = (list) => list.map((tab) => tab.id);

test('the first tab shows the home URL below the 87-pixel chrome band', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/probe?name=first') });

  const report = await until(() => fixtures.report('first'), { what: 'the first tab to load' });
  assert.deepEqual([report.width, report.height, report.visibility], [1280, 800 - 87, 'visible']);
  const tabs = await until(async () => {
    const list = (await invoke(app.driver, 'list_tabs')).value;
    return list.length === 1 && loadedWithTitle(list[0]) && list;
  }, { what: 'the first tab to finish loading' });
  assert.equal(tabs[0].url, fixtures.url('/probe?name=first'));
  assert.equal(tabs[0].title, 'Sonda');
  assert.equal(tabs[0].active, true);

  // Chrome band on top, the tab's green page from y = 87 down.
  const window = await mainWindow(app.driver);
  const green = 'srgb(0,200,0)';
  await until(() => pixel(window, 640, 88) === green, { what: 'the tab page painted' });
  assert.notEqual(pixel(window, 640, 86), green);
  assert.equal(pixel(window, 640, 790), green);
});

test('create, activate, move and close tabs through the bridge', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/probe?name=home') });
  const { driver } = app;
  await recordEvents(driver);
  const [first] = (await invoke(driver, 'list_tabs')).value;

  const created = await invoke(driver, 'create_tab', { url: fixtures.url('/probe?name=second') });
  assert.ok(created.ok, JSON.stringify(created));
  assert.deepEqual(Object.keys(created.value), ['id', 'title', 'url', 'loading', 'canGoBack', 'canGoForward', 'active']);
  assert.equal(created.value.title, 'Nova aba');
  assert.equal(created.value.active, true);
  const second = created.value;
  await until(() => fixtures.report('second')?.visibility === 'visible', { what: 'the second tab shown' });
  await until(() => fixtures.report('home')?.visibility === 'hidden', { what: 'the first tab hidden' });

  const activated = await invoke(driver, 'activate_tab', { tabId: first.id });
  assert.equal(activated.value.id, first.id);
  await until(() => fixtures.report('home')?.visibility === 'visible', { what: 'the first tab shown again' });
  await until(() => fixtures.report('second')?.visibility === 'hidden', { what: 'the second tab hidden' });

  const moved = await invoke(driver, 'move_tab', { tabId: first.id, newIndex: 5 });
  assert.deepEqual(tabIds(moved.value), [second.id, first.id]);

  const closed = await invoke(driver, 'close_tab', { tabId: first.id });
  assert.equal(closed.value.id, second.id);
  await until(() => fixtures.report('second')?.visibility === 'visible', { what: 'the remaining tab shown' });

  const events = (await recorded(driver)).filter(([name]) => name !== 'tab:updated' && name !== 'chrome:theme-changed');
  assert.deepEqual(events.map(([name]) => name), ['tab:created', 'tab:activated', 'tab:reordered', 'tab:closed', 'tab:activated']);
  assert.equal(events[3][1], first.id, 'tab:closed carries the id as a string');

  const refused = await invoke(driver, 'activate_tab', { tabId: 'nenhuma' });
  assert.deepEqual(refused, { ok: false, error: 'aba não encontrada' });
});

test('page titles, window.open and the theme of the active page reach the chrome', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/title') });
  const { driver } = app;
  await recordEvents(driver);

  await until(async () => (await invoke(driver, 'list_tabs')).value[0].title === 'Título 2', { what: 'the changed title' });

  await invoke(driver, 'create_tab', { url: fixtures.url('/dark') });
  await until(async () => (await recorded(driver)).some(([n, p]) => n === 'chrome:theme-changed' && p.theme === 'dark'), {
    what: 'the chrome to follow the dark page',
  });
  assert.equal((await invoke(driver, 'get_app_config')).value.theme, 'dark');
  await until(() => driver.executeScript('return document.documentElement.dataset.theme === "dark"'), {
    what: 'the chrome page to draw dark',
  });

  const [titleTab] = (await invoke(driver, 'list_tabs')).value;
  await invoke(driver, 'activate_tab', { tabId: titleTab.id });
  await until(async () => (await invoke(driver, 'get_app_config')).value.theme === 'light', { what: 'light again' });

  await invoke(driver, 'create_tab', { url: fixtures.url('/open') });
  await until(async () => (await invoke(driver, 'list_tabs')).value.at(-1).title === 'Abre janela', { what: 'the opener page' });
  // A real click into the tab page, below the chrome band.
  const before = (await invoke(driver, 'list_tabs')).value.length;
  const [window] = x11WindowsNamed('Nuvra - ERP');
  execFileSync('xdotool', ['mousemove', '--window', window.id, '640', '400', 'click', '1']);
  const tabs = await until(async () => {
    const list = (await invoke(driver, 'list_tabs')).value;
    return list.length === before + 1 && list;
  }, { what: 'window.open to give a new tab' });
  const opened = tabs.at(-1);
  assert.equal(opened.active, true);
  assert.match(opened.url, /\/light\?from=open$/);
});

test('a resize re-places every tab web view', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/probe?name=a') });
  await invoke(app.driver, 'create_tab', { url: fixtures.url('/probe?name=b') });
  await until(() => fixtures.report('b'), { what: 'the second tab' });
  resizeContent(await mainWindow(app.driver), 1000, 600);
  await until(() => fixtures.report('b')?.width === 1000 && fixtures.report('b')?.height === 600 - 87, {
    what: 'the active tab resized',
  });
  await invoke(app.driver, 'activate_tab', { tabId: (await invoke(app.driver, 'list_tabs')).value[0].id });
  await until(() => fixtures.report('a')?.width === 1000 && fixtures.report('a')?.height === 513, {
    what: 'the hidden tab resized too',
  });
  assert.equal(app.stderr(), '');
});

test('close to tray hides the window; show_main_window brings it back; quit_app exits 0', async (t) => {
  // The window hides only while a panel shows the tray icon, the way back.
  const bus = await startBus();
  t.after(() => bus.stop());
  const area = startStatusArea(bus.address);
  t.after(() => area.stop());
  await until(() => area.events.some((e) => e.event === 'watching'), { what: 'the status area' });
  const app = await startWith(t, { homeUrl: fixtures.url('/probe?name=tray') }, { DBUS_SESSION_BUS_ADDRESS: bus.address });
  await until(() => area.registrations().length === 1, { what: 'the tray icon to register' });
  await area.answered();
  const { driver } = app;
  await invoke(driver, 'create_tab', { url: fixtures.url('/light') });
  const tabsBefore = (await invoke(driver, 'list_tabs')).value;

  assert.deepEqual(await invoke(driver, 'window_close'), { ok: true, value: null });
  await until(() => x11WindowsNamed('Nuvra - ERP').length === 0, { what: 'the window to hide' });
  assert.equal(app.child.exitCode, null, 'still running');

  assert.deepEqual(await invoke(driver, 'show_main_window'), { ok: true, value: null });
  await until(() => x11WindowsNamed('Nuvra - ERP').length === 1, { what: 'the window to come back' });
  assert.deepEqual(tabIds((await invoke(driver, 'list_tabs')).value), tabIds(tabsBefore));

  // An exit request from elsewhere is refused while close-to-tray is on.
  await invoke(driver, 'process:exit', { code: 0 });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(app.child.exitCode, null);

  driver.executeScript('window.__ipc__.invoke("quit_app", {})').catch(() => {});
  const { code } = await exitOf(app);
  assert.equal(code, 0);
});

test('window_close with close-to-tray off ends the application with status 0', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/light'), closeToTray: false });
  app.driver.executeScript('window.__ipc__.invoke("window_close", {})').catch(() => {});
  assert.equal((await exitOf(app)).code, 0);
});

test('a real pointer drag in the tab strip reorders the tabs', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/light') });
  const { driver } = app;
  await invoke(driver, 'create_tab', { url: fixtures.url('/light?2') });
  await invoke(driver, 'create_tab', { url: fixtures.url('/light?3') });
  const before = tabIds((await invoke(driver, 'list_tabs')).value);
  await until(() => driver.executeScript('return document.querySelectorAll("[role=tab]").length === 3'), {
    what: 'three tabs drawn',
  });
  await waitInPage(
    driver,
    `return document.querySelector('.tab-strip-viewport').getAnimations({ subtree: true })
      .every((a) => a.transitionProperty !== 'width' || a.playState !== 'running')`,
  );
  const boxes = await driver.executeScript(
    'return [...document.querySelectorAll("[role=tab]")].map((e) => { const b = e.getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; })',
  );
  const window = await mainWindow(driver);
  const center = ([x, y, w, h]) => [Math.round(x + w / 3), Math.round(y + h / 2)];
  const [startX, startY] = center(boxes[0]);
  const endX = Math.round(boxes[2][0] + boxes[2][2] - 10);
  const xdo = (...args) => execFileSync('xdotool', args);
  // Page coordinates inside the frame GTK draws around the content.
  const to = (x, y) => ['mousemove', '--window', window.id, String(x + window.frame.left), String(y + window.frame.top)];
  xdo(...to(startX, startY));
  xdo('mousedown', '1');
  for (let x = startX; x <= endX; x += 20) {
    xdo(...to(x, startY));
    await new Promise((r) => setTimeout(r, 16));
  }
  // Let go at once: the tab lands where the button comes up, whether or not a frame of the
  // page has seen the pointer there yet.
  xdo(...to(endX, startY));
  xdo('mouseup', '1');

  const after = await until(async () => {
    const ids = tabIds((await invoke(driver, 'list_tabs')).value);
    return ids[2] === before[0] && ids;
  }, { what: 'the dragged tab at the end' });
  assert.deepEqual(after, [before[1], before[2], before[0]]);
});

test('a target="_blank" link in a tab page opens nothing', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/blank-link') });
  const { driver } = app;
  await until(async () => (await invoke(driver, 'list_tabs')).value[0].title === 'Link externo', {
    what: 'the page with the link',
  });
  const [window] = x11WindowsNamed('Nuvra - ERP');
  execFileSync('xdotool', ['mousemove', '--window', window.id, '640', '400', 'click', '1']);
  await new Promise((r) => setTimeout(r, 1000));
  const tabs = (await invoke(driver, 'list_tabs')).value;
  assert.equal(tabs.length, 1, 'no new tab');
  assert.equal(tabs[0].url, fixtures.url('/blank-link'), 'the tab did not navigate');
  assert.equal(x11WindowsNamed('Nuvra - ERP').length, 1, 'no new window');
});

// The watcher probes a page whose observer is live only every 5 s, in case a change got past it.
const SAFETY_PROBE_MS = 5000;

test('set_app_theme over a dark page: the next watcher cycle shows the page\'s theme again', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/light') });
  const { driver } = app;
  await recordEvents(driver, ['chrome:theme-changed']);
  const themes = async () => (await recorded(driver)).map(([, payload]) => payload.theme);
  // The dark page opens only once the events are recorded: its first probe may come at once.
  assert.equal((await invoke(driver, 'create_tab', { url: fixtures.url('/dark') })).ok, true);
  await until(async () => (await themes()).at(-1) === 'dark', { what: 'the chrome to follow the dark page' });

  // "Dark" is read as light. Twice: the first return to dark comes from a probe, so the second
  // call follows a probe closely and the safety probe would be almost a whole period away.
  for (const round of [1, 2]) {
    const before = (await themes()).length;
    const started = Date.now();
    assert.deepEqual(await invoke(driver, 'set_app_theme', { theme: 'Dark' }), { ok: true, value: null });
    await until(async () => (await themes()).length >= before + 2, { what: `round ${round}: light, then dark` });
    const waited = Date.now() - started;
    assert.deepEqual((await themes()).slice(before), ['light', 'dark'], `round ${round}`);
    if (round === 2) assert.ok(waited < SAFETY_PROBE_MS / 2, `dark again after ${waited} ms: the safety probe, not the next cycle`);
  }
  await until(() => driver.executeScript('return document.documentElement.dataset.theme === "dark"'), {
    what: 'the chrome page to draw dark',
  });
});

test('a link click announces the URL being loaded as soon as the load starts', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/link') });
  const { driver } = app;
  const [tab] = await until(async () => {
    const list = (await invoke(driver, 'list_tabs')).value;
    return list[0]?.title === 'Com link' && !list[0].loading && list;
  }, { what: 'the page with the link' });
  await recordEvents(driver, ['tab:updated']);
  const updates = async () => (await recorded(driver)).map(([, info]) => [info.loading, info.url]);
  const next = fixtures.url('/title?from=link');

  const [window] = x11WindowsNamed('Nuvra - ERP');
  execFileSync('xdotool', ['mousemove', '--window', window.id, '640', '400', 'click', '1']);
  await until(async () => (await updates()).some(([loading]) => !loading), { what: 'the linked page loaded' });
  const urls = async () => [...new Set((await updates()).map(([, url]) => url))];
  assert.deepEqual((await updates())[0], [true, next], 'the first update of the load');
  assert.deepEqual(await urls(), [next], 'no update of the load names the page it leaves');
  // The page renames itself a moment after its load: that update belongs to it, not to the way back.
  await until(async () => (await recorded(driver)).some(([, info]) => info.title === 'Título 2'), {
    what: 'the linked page to rename itself',
  });

  // Back goes to the page the load started from, and says so at its start too.
  await recorded(driver, { clear: true });
  assert.deepEqual(await invoke(driver, 'go_back'), { ok: true, value: null });
  await until(async () => (await updates()).some(([loading]) => !loading), { what: 'back to the first page' });
  assert.deepEqual((await updates())[0], [true, fixtures.url('/link')]);
  assert.deepEqual(await urls(), [tab.url]);
});

test('a frame\'s own navigation is not taken for the page\'s: a reload starts with the page\'s URL', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/frame-moves') });
  const { driver } = app;
  await until(() => fixtures.report('moved-frame'), { what: 'the frame to move after the page loaded' });
  await until(async () => !(await invoke(driver, 'list_tabs')).value[0].loading, { what: 'the page loaded' });
  await recordEvents(driver, ['tab:updated']);
  assert.deepEqual(await invoke(driver, 'reload_tab'), { ok: true, value: null });
  await until(async () => (await recorded(driver)).some(([, info]) => !info.loading), { what: 'the reload' });
  const urls = (await recorded(driver)).map(([, info]) => [info.loading, info.url]);
  assert.deepEqual(urls[0], [true, fixtures.url('/frame-moves')]);
  assert.ok(urls.every(([, url]) => url === fixtures.url('/frame-moves')), JSON.stringify(urls));
});

// The engine's menus are windows of their own, on screen and named after the program.
function openMenus() {
  return x11WindowsNamed(path.basename(BINARY)).filter(({ width, height }) => width > 10 && height > 10);
}

test('a right click shows the engine\'s menu on a tab page and none on the chrome band', async (t) => {
  const app = await startWith(t, { homeUrl: fixtures.url('/light') });
  const { driver } = app;
  await until(async () => (await invoke(driver, 'list_tabs')).value[0].title === 'Página clara', { what: 'the tab page' });
  const window = await mainWindow(driver);
  const rightClick = (x, y) =>
    execFileSync('xdotool', ['mousemove', '--window', window.id, String(x + window.frame.left), String(y + window.frame.top), 'click', '3']);

  rightClick(640, 400);
  await until(() => openMenus().length === 1, { what: 'the tab page\'s menu' });
  execFileSync('xdotool', ['key', 'Escape']);
  await until(() => openMenus().length === 0, { what: 'the menu to close' });

  await driver.executeScript('window.__menuClicks = 0; addEventListener("contextmenu", () => window.__menuClicks++)');
  rightClick(300, 40);
  await waitInPage(driver, 'return window.__menuClicks === 1');
  await new Promise((r) => setTimeout(r, 500)); // the tab's menu took far less to appear
  assert.deepEqual(openMenus(), [], 'no menu over the chrome band');
  assert.equal(await driver.executeScript('return window.__menuClicks'), 1, 'the band was not reloaded');
});
