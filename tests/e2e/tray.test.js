import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFixtureServer } from './fixture-server.js';
import { startApp, configToml, invoke, until, waitInPage, x11WindowsNamed, test, exitOf } from './harness.js';
import { startBus, startStatusArea } from './status-area.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const ICON = path.resolve(here, '../../shell/icons/32x32.png');

let fixtures;
before(async () => {
  fixtures = await startFixtureServer();
});
after(() => fixtures.close());

// The application on a private bus, with a status area there unless told otherwise; with
// host: false its watcher has no panel registered that would show the icon.
async function startOnBus(t, { toml, statusArea = true, host = true } = {}) {
  const bus = await startBus();
  t.after(() => bus.stop());
  const area = statusArea ? startStatusArea(bus.address, { host }) : null;
  if (area) {
    t.after(() => area.stop());
    await until(() => area.events.some((e) => e.event === 'watching'), { what: 'the status area' });
  }
  const app = await startApp({
    configToml: toml ?? configToml({ homeUrl: fixtures.url('/light') }),
    // Update checks fail at once: nothing listens there.
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, NUVRA_TEST_UPDATE_ENDPOINT: 'https://127.0.0.1:9/latest.json' },
  });
  t.after(() => app.stop());
  await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  if (area) {
    await until(() => area.registrations().length === 1, { what: 'the tray icon to register' });
    await area.answered(); // a close goes where the watcher's word sends it
  }
  return { app, bus, area };
}

// dbusmenu ids of the menu items, by label.
async function menuIds(area) {
  const layout = await area.layout();
  return Object.fromEntries(layout.children.map((item) => [item.properties.label ?? '-', item.id]));
}

const visible = () => x11WindowsNamed('Nuvra - ERP').length === 1;
const hidden = () => x11WindowsNamed('Nuvra - ERP').length === 0;

async function hideToTray(driver) {
  assert.deepEqual(await invoke(driver, 'window_close'), { ok: true, value: null });
  await until(hidden, { what: 'the window to hide' });
}

function focusedIsMain() {
  const [window] = x11WindowsNamed('Nuvra - ERP');
  const focused = execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim();
  return !!window && focused === window.id;
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A window manager makes minimizing, placing and focus real.
async function startWindowManager(t) {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  t.after(() => wm.kill());
  await pause(300);
}

// What the window manager makes of window "main": 'normal' on screen, 'iconic' minimized to the
// task bar, 'withdrawn' hidden.
function wmState() {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--name', '^Nuvra - ERP$'], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return 'withdrawn';
  }
  const states = ids.map((id) => /window state: (\w+)/.exec(execFileSync('xprop', ['-id', id, 'WM_STATE'], { encoding: 'utf8' }))?.[1]);
  if (states.includes('Normal')) return 'normal';
  return states.includes('Iconic') ? 'iconic' : 'withdrawn';
}

const position = (id) => {
  const text = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  return [Number(/^X=(-?\d+)/m.exec(text)[1]), Number(/^Y=(-?\d+)/m.exec(text)[1])];
};

// The close button of the chrome page, or the window manager's close (Alt+F4 on the focused
// window), then what it left.
async function closeWindow(driver, how) {
  if (how === 'window_close') {
    assert.deepEqual(await invoke(driver, 'window_close'), { ok: true, value: null });
  } else {
    await until(focusedIsMain, { what: 'the window focused' });
    execFileSync('xdotool', ['key', 'alt+F4']);
  }
  await until(() => wmState() !== 'normal', { what: `the window to go (${how})` });
  return wmState();
}

async function showAgain(driver) {
  assert.deepEqual(await invoke(driver, 'show_main_window'), { ok: true, value: null });
  await until(() => wmState() === 'normal' && visible(), { what: 'the window back' });
}

// Standard error apart from the start-up update check, which may report after 5 seconds.
const written = (app) =>
  app
    .stderr()
    .split('\n')
    .filter((line) => line && !line.startsWith('[updater] startup check failed: '))
    .join('\n');

test('the tray icon registers as a StatusNotifierItem with the product, the tooltip and the icon', async (t) => {
  const { app, area } = await startOnBus(t);
  const [registration] = area.registrations();
  assert.equal(registration.service, `org.kde.StatusNotifierItem-${app.child.pid}-1`);

  const properties = await area.properties();
  assert.match(properties.Id, /-tray-1$/);
  assert.equal(properties.Category, 'ApplicationStatus');
  assert.equal(properties.Title, 'Nuvra - ERP');
  assert.equal(properties.Status, 'Active');
  assert.equal(properties.IconName, '');
  assert.equal(properties.ItemIsMenu, false);
  assert.equal(properties.Menu, '/MenuBar');
  assert.deepEqual(properties.ToolTip, ['', [], 'Nuvra - ERP', '']);

  // One 32x32 pixmap: the bundle icon's RGBA pixels as ARGB, in network byte order.
  const rgba = execFileSync('convert', [ICON, 'rgba:-']);
  const argb = Buffer.alloc(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  assert.equal(properties.IconPixmap.length, 1);
  const [width, height, pixels] = properties.IconPixmap[0];
  assert.deepEqual([width, height], [32, 32]);
  assert.ok(Buffer.from(pixels, 'base64').equals(argb), 'the pixmap is the icon in ARGB order');

  // The menu: exactly three items and the separator, none disabled, none with a shortcut.
  const layout = await area.layout();
  assert.deepEqual(
    layout.children.map((item) => item.properties),
    [{ label: 'Abrir' }, { label: 'Verificar atualizações' }, { type: 'separator' }, { label: 'Sair' }],
  );
  assert.ok(layout.children.every((item) => item.children.length === 0));
  assert.equal(written(app), '');
});

test('the tooltip follows app.name from the configuration file', async (t) => {
  const toml = configToml({ homeUrl: fixtures.url('/light') }).replace('name = "Nuvra - ERP"', 'name = "Filial Norte"');
  const { app, area } = await startOnBus(t, { toml });
  const properties = await area.properties();
  assert.deepEqual(properties.ToolTip, ['', [], 'Filial Norte', '']);
  assert.equal(properties.Title, 'Nuvra - ERP', 'the title stays the product name');
  assert.equal(x11WindowsNamed('Filial Norte').length, 1);
  assert.equal(written(app), '');
});

test('"Abrir" and Activate bring back a window hidden by close-to-tray; other actions do not', async (t) => {
  // A window manager makes minimizing and focus real.
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  t.after(() => wm.kill());
  await pause(300);
  const { app, area } = await startOnBus(t);
  const { driver } = app;
  const ids = await menuIds(area);

  await hideToTray(driver);
  await area.menuEvent(ids['Abrir']);
  await until(visible, { what: '"Abrir" to show the window' });
  await until(focusedIsMain, { what: 'the window to take the focus' });

  // Minimized, then hidden: Activate shows, restores and focuses it.
  assert.deepEqual(await invoke(driver, 'window_minimize'), { ok: true, value: null });
  await until(hidden, { what: 'the window to minimize' });
  await area.point('Activate');
  await until(visible, { what: 'Activate to restore the window' });
  await until(focusedIsMain, { what: 'the restored window to take the focus' });

  await hideToTray(driver);
  await area.point('Activate');
  await until(visible, { what: 'Activate to show the window' });

  // A middle click, the context menu, scrolling and menu events of no item leave it hidden.
  await hideToTray(driver);
  await area.point('SecondaryActivate');
  await area.point('ContextMenu');
  await area.scroll(3);
  await area.menuEvent(0);
  await assert.rejects(area.menuEvent(999));
  await area.menuEvent(ids['Abrir'], 'hovered');
  await pause(500);
  assert.ok(hidden(), 'still hidden');
  assert.equal(app.child.exitCode, null, 'still running');
  assert.equal(written(app), '');
});

test('"Verificar atualizações" checks at each pick once the last check has ended; "Sair" ends the process with status 0', async (t) => {
  const { app, area } = await startOnBus(t);
  const ids = await menuIds(area);
  const checks = () => app.stderr().split('\n').filter((line) => line.startsWith('[updater] manual check failed: '));
  // A pick while a check runs joins it (the updater tests show that); one after it checks anew.
  await area.menuEvent(ids['Verificar atualizações']);
  await until(() => checks().length === 1, { what: 'the first check to report' });
  await area.menuEvent(ids['Verificar atualizações']);
  await until(() => checks().length === 2, { what: 'the second check to report' });

  // Close-to-tray is on, and the quit item still ends the application.
  await hideToTray(app.driver);
  await area.menuEvent(ids['Sair']);
  assert.deepEqual(await exitOf(app), { code: 0, signal: null });
});

test('with nothing on screen to show the icon, the application runs and a close minimizes the window to the task bar', async (t) => {
  await startWindowManager(t);
  const setups = [
    ['without a session bus', async (t) => {
      const app = await startApp({
        configToml: configToml({ homeUrl: fixtures.url('/light') }),
        env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' },
      });
      t.after(() => app.stop());
      await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
      return app;
    }],
    ['with a session bus and no status area', async (t) => (await startOnBus(t, { statusArea: false })).app],
    ['with a watcher that no panel registered with', async (t) => (await startOnBus(t, { host: false })).app],
  ];
  for (const [name, start] of setups) {
    await t.test(name, async (t) => {
      const app = await start(t);
      await until(async () => (await invoke(app.driver, 'list_tabs')).value[0]?.loading === false, {
        what: 'the first tab',
      });
      await until(() => wmState() === 'normal', { what: 'the window on screen' });
      for (const how of ['window_close', 'the window manager']) {
        assert.equal(await closeWindow(app.driver, how), 'iconic', how);
        await showAgain(app.driver);
      }
      assert.equal(app.child.exitCode, null, 'still running');
      assert.equal(written(app), '');
    });
  }
});

// The news of a host reached the application: it asked the watcher, or had the value sent, and
// a later call of ours on the bus finds it past that.
async function hostBecomes(area, registered, announce) {
  const reads = () => area.events.filter((e) => e.event === 'read' && e.property === 'IsStatusNotifierHostRegistered').length;
  const before = reads();
  await area.setHost(registered, announce);
  if (announce !== 'properties') await until(() => reads() > before, { what: 'the application to ask the watcher' });
  await area.properties();
}

test('a close goes to the tray only while a panel shows the icon, as the watcher tells it', async (t) => {
  await startWindowManager(t);
  for (const announce of ['signal', 'properties', 'invalidated']) {
    await t.test(`told by ${announce}`, async (t) => {
      const { app, area } = await startOnBus(t, { host: false });
      assert.equal(await closeWindow(app.driver, 'window_close'), 'iconic');
      await showAgain(app.driver);
      await hostBecomes(area, true, announce);
      assert.equal(await closeWindow(app.driver, 'window_close'), 'withdrawn');
      await showAgain(app.driver);
      assert.equal(await closeWindow(app.driver, 'the window manager'), 'withdrawn');
      await showAgain(app.driver);
      await hostBecomes(area, false, announce);
      assert.equal(await closeWindow(app.driver, 'window_close'), 'iconic');
      await showAgain(app.driver);
      assert.equal(written(app), '');
    });
  }
  await t.test('the status area goes', async (t) => {
    const { app, bus, area } = await startOnBus(t);
    assert.equal(await closeWindow(app.driver, 'window_close'), 'withdrawn');
    await showAgain(app.driver);
    area.stop();
    const onBus = (...args) => execFileSync('gdbus', ['call', '--session', ...args], {
      encoding: 'utf8',
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    await until(() => onBus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
      'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher').includes('false'), { what: 'the watcher gone' });
    // The bus told the application before it answers this.
    onBus('--dest', `org.kde.StatusNotifierItem-${app.child.pid}-1`, '--object-path', '/StatusNotifierItem', '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Id');
    assert.equal(await closeWindow(app.driver, 'window_close'), 'iconic');
    assert.equal(written(app), '');
  });
});

test('a window the user moved comes back from the tray where it was', async (t) => {
  await startWindowManager(t);
  const { app, area } = await startOnBus(t);
  const { driver } = app;
  const ids = await menuIds(area);
  await until(() => wmState() === 'normal', { what: 'the window on screen' });
  const [window] = x11WindowsNamed('Nuvra - ERP');
  execFileSync('xdotool', ['windowmove', '--sync', window.id, '437', '251']);
  await until(() => position(window.id)[0] === 437 && position(window.id)[1] === 251, { what: 'the move' });
  const ways = [
    ['"Abrir"', () => area.menuEvent(ids['Abrir'])],
    ['a click on the icon', () => area.point('Activate')],
    ['show_main_window', () => invoke(driver, 'show_main_window')],
  ];
  for (const [way, bringBack] of ways) {
    await hideToTray(driver);
    await bringBack();
    await until(visible, { what: `${way} to show the window` });
    const [shown] = x11WindowsNamed('Nuvra - ERP');
    assert.deepEqual(position(shown.id), [437, 251], way);
  }
  assert.equal(written(app), '');
});

test('a status area that appears later gets the icon, and so does the next one', async (t) => {
  const { app, bus } = await startOnBus(t, { statusArea: false });
  await pause(500);
  assert.equal(written(app), '', 'no status area is nothing to report');

  const first = startStatusArea(bus.address);
  t.after(() => first.stop());
  await until(() => first.registrations().length === 1, { what: 'registration with the first status area' });
  first.stop();

  const second = startStatusArea(bus.address);
  t.after(() => second.stop());
  await until(() => second.registrations().length === 1, { what: 'registration with the next status area' });
  assert.deepEqual((await second.properties()).ToolTip, ['', [], 'Nuvra - ERP', '']);
  assert.equal(written(app), '');
});

test('a panel asking AboutToShow of every item, the leaves included, gets an answer and writes nothing', async (t) => {
  const { app, area } = await startOnBus(t);
  const layout = await area.layout();
  for (const id of [layout.id, ...layout.children.map((item) => item.id)]) {
    for (let i = 0; i < 3; i++) assert.equal(typeof (await area.aboutToShow(id)), 'boolean');
  }
  // One more round trip, so that anything written on the way has arrived.
  await area.layout();
  assert.equal(written(app), '');
  assert.equal(app.child.exitCode, null);
});
