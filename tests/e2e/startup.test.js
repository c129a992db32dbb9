import assert from 'node:assert/strict';
import { existsSync, lstatSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  startApp, withApp, waitInPage, x11WindowsNamed, mainWindow, launchDirectly, makeUserDirs, appEnv,
  removeUserDirs, test, exitOf,
} from './harness.js';

test('start-up: window "main" with the chrome page from the app origin', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;

  await waitInPage(driver, 'return document.readyState === "complete"');
  assert.equal(await driver.getCurrentUrl(), 'app://localhost/index.html');
  assert.equal(await driver.getTitle(), 'Nuvra - ERP');
  // The module script ran: React mounted its root.
  await waitInPage(
    driver,
    'const root = document.getElementById("root"); return !!root && Object.keys(root).some((k) => k.startsWith("__reactContainer"));',
  );
  const size = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
  assert.deepEqual(size, [1280, 800]);

  const windows = x11WindowsNamed('Nuvra - ERP');
  assert.equal(windows.length, 1, 'one native window titled "Nuvra - ERP"');
  // The native window is the content with the frame GTK draws around it, and no title bar.
  const main = await mainWindow(driver);
  assert.deepEqual([main.width, main.height], [1280, 800]);
  assert.ok(main.frame.left >= 0 && main.frame.left <= 32, JSON.stringify(main));
  assert.equal(main.frame.top, main.frame.left, JSON.stringify(main));
});

test('a second launch hands over and exits 0; the first copy keeps running', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await waitInPage(app.driver, 'return document.readyState === "complete"');

  const second = await launchDirectly(app.env);
  assert.equal(second.code, 0, second.stderr);
  assert.equal(x11WindowsNamed('Nuvra - ERP').length, 1, 'no second window');
  assert.equal(await app.driver.executeScript('return 40 + 2'), 42);
});

test('a plain file left at the rendezvous in the private runtime folder is replaced', async (t) => {
  const dirs = makeUserDirs();
  t.after(() => removeUserDirs(dirs));
  // The rendezvous is named after the build's application identifier: learn the name from a run.
  let name;
  await withApp({ dirs, keepDirs: true }, async (first) => {
    await waitInPage(first.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
    [name] = readdirSync(dirs.XDG_RUNTIME_DIR).filter((file) => file.endsWith('_si.sock'));
    first.driver.executeScript('window.__ipc__.invoke("quit_app", {})').catch(() => {});
    assert.equal((await exitOf(first)).code, 0);
  });
  assert.ok(name, 'the running copy listened in the runtime folder');
  const rendezvous = path.join(dirs.XDG_RUNTIME_DIR, name);
  assert.equal(existsSync(rendezvous), false, 'a normal end removes the socket');

  writeFileSync(rendezvous, 'sobra');
  await withApp({ dirs, keepDirs: true }, async (app) => {
    await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
    assert.ok(lstatSync(rendezvous).isSocket(), 'the new copy listens at the path');
    const second = await launchDirectly(app.env);
    assert.equal(second.code, 0, second.stderr);
    assert.equal(x11WindowsNamed('Nuvra - ERP').length, 1, 'no second window');
  });
});

test('start-up aborts with status 101 when the home URL does not parse', async () => {
  const dirs = makeUserDirs({ configToml: '[app]\nhome_url = "nao e uma url"\n' });
  try {
    const run = await launchDirectly(appEnv(dirs));
    assert.equal(run.code, 101);
    assert.match(run.stderr, /URL inválida: relative URL without a base/);
    assert.equal(x11WindowsNamed('Nuvra - ERP').length, 0, 'no window remains');
  } finally {
    removeUserDirs(dirs);
  }
});

test('web-site data survives a restart: an ERP session cookie is kept', async () => {
  const { startFixtureServer } = await import('./fixture-server.js');
  const { configToml, invoke, loadedWithTitle, until } = await import('./harness.js');
  const fixtures = await startFixtureServer();
  const dirs = makeUserDirs({ configToml: configToml({ homeUrl: fixtures.url('/cookie?set=1') }) });
  try {
    // Each wait starts once the chrome page answers: its own start takes seconds on a loaded
    // machine, and the tab's load is what the wait is for.
    await withApp({ dirs, keepDirs: true }, async (first) => {
      await waitInPage(first.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
      const fresh = await until(async () => {
        const [tab] = (await invoke(first.driver, 'list_tabs')).value;
        return loadedWithTitle(tab) && tab;
      }, { what: 'the page that sets the cookie' });
      assert.equal(fresh.title, 'sem sessão');
      first.driver.executeScript('window.__ipc__.invoke("quit_app", {})').catch(() => {});
      assert.equal((await exitOf(first)).code, 0);
    });

    await withApp({ dirs, keepDirs: true }, async (second) => {
      await waitInPage(second.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
      // The home page's own request carries the cookie kept from the first run.
      const [tab] = await until(async () => {
        const list = (await invoke(second.driver, 'list_tabs')).value;
        return loadedWithTitle(list[0]) && list;
      }, { what: 'the home page after the restart' });
      assert.equal(tab.title, 'com sessão');
    });
  } finally {
    removeUserDirs(dirs);
    await fixtures.close();
  }
});

test('without a display to open, start-up aborts with status 101 and leaves nothing behind', async () => {
  const cases = [
    { name: 'no display set', display: undefined, line: 'error while running the application: cannot open display\n' },
    { name: 'a display nobody serves', display: ':4093', line: 'error while running the application: cannot open display: :4093\n' },
  ];
  for (const { name, display, line } of cases) {
    const dirs = makeUserDirs();
    try {
      const { DISPLAY, WAYLAND_DISPLAY, ...env } = appEnv(dirs);
      if (display !== undefined) env.DISPLAY = display;
      const run = await launchDirectly(env);
      assert.equal(run.code, 101, `${name}: ${run.stderr}`);
      assert.equal(run.stderr, line, name);
      // Nothing of the system's exists yet: no rendezvous socket, no configuration.
      assert.deepEqual(readdirSync(dirs.XDG_RUNTIME_DIR), [], name);
      assert.deepEqual(readdirSync(dirs.XDG_CONFIG_HOME), [], name);
    } finally {
      removeUserDirs(dirs);
    }
  }
});
