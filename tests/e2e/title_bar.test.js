// Window "main" under a real window manager: its one title bar is the chrome band.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { startFixtureServer } from './fixture-server.js';
import { startApp, configToml, invoke, mainWindow, resizeContent, until, waitInPage, x11WindowsNamed, test } from './harness.js';

let fixtures;
let windowManager;
before(async () => {
  fixtures = await startFixtureServer();
  windowManager = spawn('openbox', [], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 500));
});
after(async () => {
  windowManager.kill();
  await fixtures.close();
});

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
const position = (id) => {
  const text = xdotool('getwindowgeometry', '--shell', id);
  return [Number(/^X=(-?\d+)/m.exec(text)[1]), Number(/^Y=(-?\d+)/m.exec(text)[1])];
};
const wmState = (id) => execFileSync('xprop', ['-id', id, '_NET_WM_STATE'], { encoding: 'utf8' });
const frameExtents = (id) => execFileSync('xprop', ['-id', id, '_NET_FRAME_EXTENTS'], { encoding: 'utf8' });

test('the chrome band is the title bar: a drag moves the window, a double click maximizes it', async (t) => {
  const app = await startApp({ configToml: configToml({ homeUrl: fixtures.url('/light') }) });
  t.after(() => app.stop());
  const { driver } = app;
  await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  await until(() => x11WindowsNamed('Nuvra - ERP').length === 1, { what: 'the window' });
  const window = await mainWindow(driver);
  // The window manager draws no title bar of its own.
  assert.match(frameExtents(window.id), /= 0, 0, 0, 0/);

  const [left, top, width, height] = await driver.executeScript(
    'const r = document.querySelector(".tab-strip-drag").getBoundingClientRect(); return [r.left, r.top, r.width, r.height]',
  );
  const grip = [Math.round(left + width / 2) + window.frame.left, Math.round(top + height / 2) + window.frame.top];

  const start = position(window.id);
  xdotool('mousemove', '--window', window.id, ...grip);
  xdotool('mousedown', 1);
  for (let step = 0; step < 20; step++) {
    xdotool('mousemove_relative', '--', 10, 5);
    // The first movement asks for the move; the window manager takes over once it arrives.
    await pause(step === 0 ? 1000 : 50);
  }
  await pause(300);
  xdotool('mouseup', 1);
  const moved = await until(() => {
    const now = position(window.id);
    return now[0] - start[0] >= 100 && now[1] - start[1] >= 50 && now;
  }, { what: 'the window to follow the drag', timeout: 5000 });
  // The grip stays under the pointer.
  assert.deepEqual([moved[0] - start[0], moved[1] - start[1]], [200, 100]);

  await pause(600); // past the double-click time since the drag's release
  xdotool('click', '--repeat', 2, '--delay', 100, 1);
  await until(() => /_NET_WM_STATE_MAXIMIZED_VERT/.test(wmState(window.id)) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(wmState(window.id)), {
    what: 'the window maximized',
    timeout: 5000,
  });
  assert.equal(app.stderr(), '');
});

test('a crowded strip scrolls in the width its tabs were laid out for; the drag area keeps the rest', async (t) => {
  const app = await startApp({ configToml: configToml({ homeUrl: fixtures.url('/light') }) });
  t.after(() => app.stop());
  const { driver } = app;
  await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  await until(() => x11WindowsNamed('Nuvra - ERP').length === 1, { what: 'the window' });
  resizeContent(await mainWindow(driver), 800, 600);
  await until(async () => (await mainWindow(driver)).width === 800, { what: 'the window at 800 px' });
  for (let i = 1; i < 60; i++) await invoke(driver, 'create_tab', { url: fixtures.url('/light') });

  const widths = () =>
    driver.executeScript(`
      const width = (selector) => document.querySelector(selector).getBoundingClientRect().width;
      return { container: width('.tab-strip-container'), viewport: width('.tab-strip-viewport'),
               drag: width('.tab-strip-drag'), tabs: document.querySelectorAll('.tab-item').length };`);
  await until(async () => (await widths()).tabs === 60, { what: 'sixty tabs in the strip' });
  await waitInPage(driver, 'return !!document.querySelector(".tab-strip-viewport.is-scrollable")');
  const { container, viewport, drag } = await widths();
  // The strip's layout keeps 36 pixels for the new-tab button and 48 for the drag area.
  assert.equal(viewport, container - 84);
  assert.ok(drag >= 48 && drag <= 50, `drag area ${drag} px`);
  assert.equal(app.stderr(), '');
});
