import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  startApp, withApp, waitInPage, x11WindowsNamed, mainWindow, launchDirectly, makeUserDirs, appEnv,
  removeUserDirs,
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
    await withApp({ dirs, keepDirs: true }, async (first) => {
      const fresh = await until(async () => {
        const [tab] = (await invoke(first.driver, 'list_tabs')).value;
        return loadedWithTitle(tab) && tab;
      }, { what: 'the page that sets the cookie' });
      assert.equal(fresh.title, 'sem sessão');
      first.driver.executeScript('window.__ipc__.invoke("quit_app", {})').catch(() => {});
      assert.equal((await first.exited).code, 0);
    });

    await withApp({ dirs, keepDirs: true }, async (second) => {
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
