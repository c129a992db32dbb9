import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFixtureServer } from './fixture-server.js';
import { startApp, configToml, invoke, until, waitInPage, x11WindowsNamed } from './harness.js';
import { startBus, startStatusArea } from './status-area.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const ICON = path.resolve(here, '../../shell/icons/32x32.png');

let fixtures;
before(async () => {
  fixtures = await startFixtureServer();
});
after(() => fixtures.close());

// The application on a private bus, with a status area there unless told otherwise.
async function startOnBus(t, { toml, statusArea = true } = {}) {
  const bus = await startBus();
  t.after(() => bus.stop());
  const area = statusArea ? startStatusArea(bus.address) : null;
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
  if (area) await until(() => area.registrations().length === 1, { what: 'the tray icon to register' });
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
  assert.deepEqual(await app.exited, { code: 0, signal: null });
});

test('without a session bus the application starts and runs, and writes nothing', async (t) => {
  const app = await startApp({
    configToml: configToml({ homeUrl: fixtures.url('/light') }),
    env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' },
  });
  t.after(() => app.stop());
  await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  await until(async () => (await invoke(app.driver, 'list_tabs')).value[0]?.loading === false, {
    what: 'the first tab',
  });
  await hideToTray(app.driver);
  assert.deepEqual(await invoke(app.driver, 'show_main_window'), { ok: true, value: null });
  await until(visible, { what: 'the window to come back' });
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
