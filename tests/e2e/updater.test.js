// Update checks on the real executable against a local HTTPS update service: the start-up
// check, the tray's check, the chrome page's prompt and its updater commands, verification,
// install by folder swap, and the restart into the new install.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startFixtureServer } from './fixture-server.js';
import { startBus, startStatusArea } from './status-area.js';
import { startApp, configToml, invoke, until, waitInPage, x11WindowsNamed, BINARY } from './harness.js';
import {
  makeUpdateFixtures, startUpdateService, releaseManifest, makeInstall, treeListing, packageListing,
} from './update-service.js';

const MANIFEST_PATH = '/downloads/desktop/latest.json';
const PACKAGE_PATH = '/releases/package.tar.gz';
const STARTUP_FAILED = '[updater] startup check failed: ';
const PROMPT = 'Atualização 0.2.0 disponível para o Nuvra - ERP.\n\nInstalar agora?';
const INSTALL_FAILED = 'Não foi possível instalar a atualização. Tente pelo menu do tray.';

let fixtures;
let pages;
let service;
let goodPackage;
before(async () => {
  fixtures = makeUpdateFixtures();
  pages = await startFixtureServer();
  service = await startUpdateService(fixtures.server);
  goodPackage = fixtures.makePackage();
});
after(async () => {
  await service.close();
  await pages.close();
  fixtures.remove();
});

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const manifestRequests = () => service.requests.filter((r) => r.pathname === MANIFEST_PATH);
const packageRequests = () => service.requests.filter((r) => r.pathname !== MANIFEST_PATH);
const updaterLines = (app) => app.stderr().split('\n').filter((line) => line.startsWith('[updater]'));

// Starts the executable from a fresh install folder, pointed at the test service.
async function launch(t, { startupDelayMs = 3600000, endpoint = service.endpoint, env = {}, startHidden = false } = {}) {
  const install = makeInstall(BINARY);
  const app = await startApp({
    binary: install.executable,
    configToml: configToml({ homeUrl: pages.url('/light'), startHidden }),
    env: {
      NUVRA_TEST_UPDATE_ENDPOINT: endpoint,
      NUVRA_TEST_UPDATE_CA_BUNDLE: fixtures.caBundle,
      NUVRA_TEST_UPDATE_PUBKEY: fixtures.publicKey,
      NUVRA_TEST_UPDATE_STARTUP_DELAY_MS: String(startupDelayMs),
      ...env,
    },
  });
  t.after(async () => {
    await app.stop();
    install.remove();
  });
  await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  return { app, install, original: treeListing(install.folder) };
}

// The text of the dialog the chrome page shows, as the web engine reports it.
async function dialogText(app) {
  return until(async () => {
    try {
      return await app.driver.switchTo().alert().getText();
    } catch {
      return null;
    }
  }, { what: 'a dialog of the chrome page' });
}

// Answers the native dialog as a user would, with a key.
function pressInDialog(key) {
  const main = new Set(x11WindowsNamed('Nuvra - ERP').map((w) => w.id));
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'nuvra-shell'], { encoding: 'utf8' })
    .split('\n')
    .filter((id) => id && !main.has(id));
  assert.equal(ids.length, 1, 'one native dialog over the window');
  execFileSync('xdotool', ['windowfocus', '--sync', ids[0]]);
  execFileSync('xdotool', ['key', key]);
}

// Only the install folder is left beside it: no extraction or old folder behind.
const besideInstall = (install) => readdirSync(install.root).filter((name) => name !== 'restarted-from.txt');

function serveRelease({ version = '0.2.0', bytes = goodPackage, signature = fixtures.sign(bytes) } = {}) {
  service.reset();
  service.manifest(releaseManifest(service, version, signature));
  service.answer(PACKAGE_PATH, 200, bytes, { 'content-type': 'application/octet-stream' });
}

test('start-up: 204, the same version or a lower one is no update: no prompt, no download, nothing written', async (t) => {
  const answers = [
    ['204', () => service.manifest('', 204)],
    ['the same version', () => serveRelease({ version: '0.1.2' })],
    ['a lower version', () => serveRelease({ version: '0.0.9' })],
  ];
  for (const [name, serve] of answers) {
    await t.test(name, async (t) => {
      serve();
      const { app } = await launch(t, { startupDelayMs: 0 });
      await until(() => manifestRequests().length === 1, { what: 'the start-up check' });
      await pause(500);
      assert.equal(await app.driver.executeScript('return 40 + 2'), 42, 'no dialog holds the page');
      assert.equal(packageRequests().length, 0);
      assert.equal(app.stderr(), '');
      assert.equal(app.child.exitCode, null);
    });
  }
});

test('start-up: a higher version gives one prompt with the version over two tabs, no download, the app keeps running', async (t) => {
  serveRelease();
  const { app, install, original } = await launch(t, { startupDelayMs: 1500 });
  await invoke(app.driver, 'create_tab', { url: pages.url('/dark') });
  assert.equal(await dialogText(app), PROMPT);
  if (process.env.NUVRA_E2E_SCREENSHOT) execFileSync('import', ['-window', 'root', process.env.NUVRA_E2E_SCREENSHOT]);

  const [request] = manifestRequests();
  assert.equal(request.headers.accept, 'application/json');
  assert.match(request.headers['user-agent'], /^framework-updater\/\d+\.\d+\.\d+$/);

  // Declined: nothing more happens, and no second prompt follows.
  pressInDialog('Escape');
  assert.equal(await until(async () => (await app.driver.executeScript('return 1')) === 1 && 'free'), 'free');
  await pause(500);
  assert.equal(await app.driver.executeScript('return 2'), 2, 'no second prompt');
  assert.equal(manifestRequests().length, 1);
  assert.equal(packageRequests().length, 0);
  assert.deepEqual(treeListing(install.folder), original);
  assert.equal(app.stderr(), '');
  assert.equal(app.child.exitCode, null);
});

test('start-up failures write one line and leave everything as it was', async (t) => {
  const cases = [
    ['an unreachable service', () => {}, { endpoint: 'https://127.0.0.1:9/downloads/desktop/latest.json' }, /request to .* failed/],
    ['a garbage manifest', () => service.manifest('<html>oops</html>'), {}, /not valid JSON/],
    ['a manifest without linux-x86_64', () => service.manifest({ version: '0.2.0', platforms: { 'darwin-aarch64': { url: 'u', signature: 's' } } }), {}, /no entry for the platform linux-x86_64/],
    ['a service error', () => service.manifest('boom', 500), {}, /answered 500 Internal Server Error/],
    ['a certificate from no trusted CA', () => service.manifest('', 204), { env: { NUVRA_TEST_UPDATE_CA_BUNDLE: '/etc/ssl/certs/ca-certificates.crt' } }, /certificate/i],
  ];
  for (const [name, serve, options, error] of cases) {
    await t.test(name, async (t) => {
      service.reset();
      serve();
      const { app, install, original } = await launch(t, { startupDelayMs: 0, ...options });
      const lines = await until(() => updaterLines(app).length > 0 && updaterLines(app), { what: 'the failure line' });
      await pause(300);
      assert.equal(updaterLines(app).length, 1);
      assert.ok(lines[0].startsWith(STARTUP_FAILED), lines[0]);
      assert.match(lines[0], error);
      assert.equal(app.stderr(), `${lines[0]}\n`, 'nothing else is written');
      assert.equal(await app.driver.executeScript('return 40 + 2'), 42, 'no prompt');
      assert.deepEqual(treeListing(install.folder), original);
      assert.equal(app.child.exitCode, null);
    });
  }
});

test('the prompt accepted: download, verification, install and a restart into the new install', async (t) => {
  serveRelease();
  const { app, install } = await launch(t, { startupDelayMs: 2500 });
  // The user's own settings file beside the executable outlives the update (without remembered
  // sizes, so that nothing writes to it on the way out).
  const userConfig = path.join(install.folder, 'config.toml');
  const userSettings = configToml({ homeUrl: pages.url('/light'), rememberSize: false });
  writeFileSync(userConfig, userSettings, { mode: 0o600 });
  assert.equal(await dialogText(app), PROMPT);
  pressInDialog('Return');

  assert.deepEqual(await app.exited, { code: 0, signal: null }, 'the new executable ran and ended');
  assert.equal(readFileSync(install.marker, 'utf8').trim(), install.folder, 'started from the install path');
  assert.equal(readFileSync(path.join(install.folder, 'share', 'version.txt'), 'utf8'), '0.2.0\n');
  assert.deepEqual(besideInstall(install), ['Nuvra'], 'the old folder is removed');
  assert.equal(readFileSync(userConfig, 'utf8'), userSettings);
  assert.equal(statSync(userConfig).mode & 0o777, 0o600);
  const download = packageRequests().at(-1);
  assert.equal(download.headers.accept, 'application/octet-stream');
  assert.match(download.headers['user-agent'], /^framework-updater\//);
});

test('the prompt accepted but the package does not verify: the alert, the install intact, the app running', async (t) => {
  serveRelease({ signature: fixtures.sign(goodPackage, { key: 'other' }) });
  const { app, install, original } = await launch(t, { startupDelayMs: 2500 });
  assert.equal(await dialogText(app), PROMPT);
  pressInDialog('Return');
  await until(async () => (await dialogText(app)) === INSTALL_FAILED, { what: 'the failure alert' });
  pressInDialog('Return');
  assert.equal(await until(async () => (await app.driver.executeScript('return 1')) === 1 && 'free'), 'free');
  assert.deepEqual(treeListing(install.folder), original);
  assert.deepEqual(besideInstall(install), ['Nuvra']);
  assert.equal(app.child.exitCode, null);
});

test('a package that does not verify or does not arrive whole is never installed', async (t) => {
  const tampered = Buffer.from(goodPackage);
  tampered[tampered.length - 10] ^= 0xff;
  const cases = [
    ['a tampered package', () => serveRelease({ bytes: tampered, signature: fixtures.sign(goodPackage) }), /signature does not verify: the signature does not match/],
    ['a signature by another key', () => serveRelease({ signature: fixtures.sign(goodPackage, { key: 'other' }) }), /signature does not verify: the signature was made by key [0-9A-F]{16}, not by the configured key/],
    ['a truncated download', () => { serveRelease(); service.truncated(PACKAGE_PATH, goodPackage); }, /failed/],
    ['a package over 512 MiB', () => { serveRelease(); service.oversized(PACKAGE_PATH); }, /larger than 512 MiB/],
    ['a 404 download', () => { serveRelease(); service.answer(PACKAGE_PATH, 404, 'gone'); }, /^`Download request failed with status: 404 Not Found`$/],
    ['a signature that is no base64', () => serveRelease({ signature: 'not base64!' }), /signature is not base64/],
    ['a "../" entry', () => serveRelease({ bytes: fixtures.makePackage({ extraMembers: ['../escaped.txt'] }) }), /outside its folder: \.\.\/escaped\.txt/],
    ['an absolute entry', () => serveRelease({ bytes: fixtures.makePackage({ extraMembers: [fixtures.caBundle] }) }), /outside its folder: \//],
    ['no executable', () => serveRelease({ bytes: fixtures.makePackage({ executable: false }) }), /does not hold the executable nuvra-shell/],
  ];
  // tar reads the "../" member from beside the package's work folder.
  writeFileSync(path.join(fixtures.dir, 'escaped.txt'), 'outside\n');
  const { app, install, original } = await launch(t);
  for (const [name, serve, error] of cases) {
    serve();
    assert.equal((await invoke(app.driver, 'updater:check')).value, '0.2.0', name);
    const answer = await invoke(app.driver, 'updater:download_and_install');
    assert.equal(answer.ok, false, name);
    assert.match(answer.error, error, name);
    assert.deepEqual(treeListing(install.folder), original, `${name}: the old install byte for byte`);
    assert.deepEqual(besideInstall(install), ['Nuvra'], `${name}: nothing left behind`);
  }
  assert.equal(existsSync(path.join(install.root, 'escaped.txt')), false);
  assert.equal(app.child.exitCode, null, 'the app keeps running');
  assert.equal(app.stderr(), '');
});

test('the page commands: check answers the version or null; download, then install; two installs at once are serialised', async (t) => {
  const { app, install } = await launch(t);
  service.reset();
  service.manifest('', 204);
  assert.deepEqual(await invoke(app.driver, 'updater:check'), { ok: true, value: null });
  assert.equal((await invoke(app.driver, 'updater:download_and_install')).ok, false, 'nothing to install');

  serveRelease();
  assert.deepEqual(await invoke(app.driver, 'updater:check'), { ok: true, value: '0.2.0' });
  assert.equal((await invoke(app.driver, 'updater:install')).ok, false, 'nothing downloaded yet');
  assert.deepEqual(await invoke(app.driver, 'updater:download'), { ok: true, value: null });
  assert.deepEqual(await invoke(app.driver, 'updater:install'), { ok: true, value: null });
  assert.equal(readFileSync(path.join(install.folder, 'share', 'version.txt'), 'utf8'), '0.2.0\n');

  const installed = treeListing(install.folder);
  const both = await Promise.all([
    invoke(app.driver, 'updater:download_and_install'),
    invoke(app.driver, 'updater:download_and_install'),
  ]);
  assert.deepEqual(both, [{ ok: true, value: null }, { ok: true, value: null }]);
  assert.deepEqual(treeListing(install.folder), installed);
  assert.deepEqual(besideInstall(install), ['Nuvra']);
});

test('kill -9 during the swap leaves the old install or the new one whole, never a mix', async (t) => {
  const released = packageListing(goodPackage, 'Nuvra-0.2.0');
  for (const moment of ['before the swap', 'after the swap']) {
    await t.test(moment, async (t) => {
      serveRelease();
      const { app, install, original } = await launch(t, { env: { NUVRA_TEST_UPDATE_SWAP_PAUSE_MS: '2000' } });
      assert.equal((await invoke(app.driver, 'updater:check')).value, '0.2.0');
      void invoke(app.driver, 'updater:download_and_install').catch(() => {});
      const staging = () => readdirSync(install.root).find((name) => name.startsWith('.Nuvra.update-'));
      await until(() => staging() && existsSync(path.join(install.root, staging(), 'Nuvra-0.2.0', 'nuvra-shell')), {
        what: 'the package extracted beside the install',
      });
      if (moment === 'after the swap') {
        await until(() => treeListing(install.folder)['share/version.txt'] === released['share/version.txt'], {
          what: 'the swap',
        });
      } else {
        await pause(500);
      }
      process.kill(app.child.pid, 'SIGKILL');
      await app.exited;
      assert.deepEqual(treeListing(install.folder), moment === 'before the swap' ? original : released);
    });
  }
});

// ---- from the tray: "Verificar atualizações" on a stand-in status area on a private bus ----


async function launchWithTray(t, options = {}) {
  const bus = await startBus();
  t.after(() => bus.stop());
  const area = startStatusArea(bus.address);
  t.after(() => area.stop());
  await until(() => area.events.some((e) => e.event === 'watching'), { what: 'the status area' });
  const launched = await launch(t, { ...options, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, ...options.env } });
  await until(() => area.registrations().length === 1, { what: 'the tray icon to register' });
  await area.answered(); // a close goes to the tray
  const layout = await area.layout();
  const ids = Object.fromEntries(layout.children.map((item) => [item.properties.label ?? '-', item.id]));
  return {
    ...launched,
    pickCheck: () => area.menuEvent(ids['Verificar atualizações']),
    pickOpen: () => area.menuEvent(ids['Abrir']),
  };
}

test('tray: 204, the same version or a lower one: no prompt, no download, nothing written', async (t) => {
  const { app, pickCheck } = await launchWithTray(t);
  const answers = [
    () => { service.reset(); service.manifest('', 204); },
    () => serveRelease({ version: '0.1.2' }),
    () => serveRelease({ version: '0.0.9' }),
  ];
  for (const serve of answers) {
    serve();
    await pickCheck();
    await until(() => manifestRequests().length === 1, { what: 'the check' });
    await pause(300);
    assert.equal(await app.driver.executeScript('return 40 + 2'), 42, 'no prompt');
    assert.equal(packageRequests().length, 0);
  }
  assert.equal(app.stderr(), '');
  assert.equal(app.child.exitCode, null);
});

test('tray: a higher version is announced, then downloaded, verified, installed and restarted into, with no question', async (t) => {
  serveRelease();
  const { app, install, pickCheck } = await launchWithTray(t, { env: { NUVRA_TEST_UPDATE_SWAP_PAUSE_MS: '1500' } });
  await pickCheck();
  // The prompt the announcement raised is left unanswered: the tray path does not wait for it.
  assert.equal(await dialogText(app), PROMPT);
  assert.deepEqual(await app.exited, { code: 0, signal: null }, 'the new executable ran and ended');
  assert.equal(readFileSync(install.marker, 'utf8').trim(), install.folder, 'started from the install path');
  assert.equal(readFileSync(path.join(install.folder, 'share', 'version.txt'), 'utf8'), '0.2.0\n');
  assert.deepEqual(besideInstall(install), ['Nuvra']);
  assert.equal(manifestRequests().length, 1);
  assert.equal(app.stderr(), '');
});

test('tray: a failed download, verification or install writes one line; the install stays intact, the app runs', async (t) => {
  const tampered = Buffer.from(goodPackage);
  tampered[tampered.length - 10] ^= 0xff;
  writeFileSync(path.join(fixtures.dir, 'escaped.txt'), 'outside\n');
  const cases = [
    ['a 404 download', () => { serveRelease(); service.answer(PACKAGE_PATH, 404, 'gone'); }, '`Download request failed with status: 404 Not Found`'],
    ['a tampered package', () => serveRelease({ bytes: tampered, signature: fixtures.sign(goodPackage) }), 'the update\'s signature does not verify: the signature does not match the downloaded package'],
    ['a signature by another key', () => serveRelease({ signature: fixtures.sign(goodPackage, { key: 'other' }) }), /^the update's signature does not verify: the signature was made by key /],
    ['a truncated download', () => { serveRelease(); service.truncated(PACKAGE_PATH, goodPackage); }, /^request to .* failed: /],
    ['a "../" entry', () => serveRelease({ bytes: fixtures.makePackage({ extraMembers: ['../escaped.txt'] }) }), 'the update package holds a path outside its folder: ../escaped.txt'],
    ['an absolute entry', () => serveRelease({ bytes: fixtures.makePackage({ extraMembers: [fixtures.caBundle] }) }), `the update package holds a path outside its folder: ${fixtures.caBundle}`],
  ];
  const { app, install, original, pickCheck } = await launchWithTray(t);
  for (const [name, serve, error] of cases) {
    serve();
    const count = updaterLines(app).length;
    await pickCheck();
    const line = await until(() => updaterLines(app).length === count + 1 && updaterLines(app).at(-1), { what: name });
    const prefix = '[updater] manual check failed: ';
    assert.ok(line.startsWith(prefix), line);
    if (typeof error === 'string') assert.equal(line.slice(prefix.length), error, name);
    else assert.match(line.slice(prefix.length), error, name);
    assert.deepEqual(treeListing(install.folder), original, `${name}: the old install byte for byte`);
    assert.deepEqual(besideInstall(install), ['Nuvra'], `${name}: nothing left behind`);
    assert.equal(app.child.exitCode, null, `${name}: the app keeps running`);
  }
  assert.equal(existsSync(path.join(install.root, 'escaped.txt')), false);
  assert.equal(app.stderr().split('\n').filter(Boolean).length, cases.length, 'nothing else is written');
});

// ---- the prompt of a window out of sight, under a window manager ----

const hexIds = (text) => (text.split('#')[1] ?? '').split(',').map((id) => parseInt(id, 16)).filter((id) => id > 0).map(String);
// Client windows from the bottom of the stack to the top, as xdotool names them.
const stacking = () => hexIds(execFileSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { encoding: 'utf8' }));
const activeWindow = () => hexIds(execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }))[0];
const mainWindowId = () => x11WindowsNamed('Nuvra - ERP')[0]?.id;
// The application's windows on screen other than the main one: its native dialogs.
function dialogIds() {
  const main = mainWindowId();
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'nuvra-shell'], { encoding: 'utf8' })
      .split('\n')
      .filter((id) => id && id !== main);
  } catch {
    return [];
  }
}
// From the bottom up, each window above the one before it.
const stackedInOrder = (...ids) => {
  const order = stacking();
  return ids.every((id, i) => order.includes(id) && (i === 0 || order.indexOf(ids[i - 1]) < order.indexOf(id)));
};
// The chrome page has asked for the announcement: its listener went out before the first
// render, ahead of this call on the same bridge.
async function chromeListening(driver) {
  await waitInPage(driver, 'return !!document.querySelector(".chrome-shell")');
  await invoke(driver, 'list_tabs');
}
// Another program's window over the whole screen, where the user was working.
function coverWindow(t) {
  const cover = spawn('xmessage', ['-name', 'cover', '-geometry', '1920x1200+0+0', 'outro programa'], { stdio: 'ignore' });
  t.after(() => cover.kill());
  return until(() => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--classname', 'cover'], { encoding: 'utf8' }).trim().split('\n')[0];
    } catch {
      return null;
    }
  }, { what: 'the other window' });
}

test('a prompt while the window is out of sight shows the window first, above the rest, itself on top and reached by the keyboard', async (t) => {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  t.after(() => wm.kill());
  await pause(300);
  const ways = [
    ['started hidden', { startHidden: true }, async () => {}],
    ['closed to the tray', {}, async (driver) => {
      assert.deepEqual(await invoke(driver, 'window_close'), { ok: true, value: null });
      await until(() => !mainWindowId(), { what: 'the window in the tray' });
    }],
    ['minimized', {}, async (driver) => {
      assert.deepEqual(await invoke(driver, 'window_minimize'), { ok: true, value: null });
      await until(() => !mainWindowId(), { what: 'the window minimized' });
    }],
  ];
  for (const [name, options, putAway] of ways) {
    await t.test(name, async (t) => {
      // The tray's check announces, then fails to verify the package: the app stays, the prompt open.
      serveRelease({ signature: fixtures.sign(goodPackage, { key: 'other' }) });
      const { app, pickCheck, pickOpen } = await launchWithTray(t, options);
      await chromeListening(app.driver);
      await putAway(app.driver);
      assert.equal(mainWindowId(), undefined, 'out of sight');
      const cover = await coverWindow(t);

      await pickCheck();
      const [dialog] = await until(() => dialogIds().length === 1 && dialogIds(), { what: 'the prompt' });
      await until(() => mainWindowId() && stackedInOrder(cover, mainWindowId(), dialog) && activeWindow() === dialog, {
        what: 'the window over the other one and the prompt over the window, focused',
      });
      assert.equal(await dialogText(app), PROMPT);
      if (process.env.NUVRA_E2E_SCREENSHOT) execFileSync('import', ['-window', 'root', process.env.NUVRA_E2E_SCREENSHOT]);

      // The user goes back to the other program, then asks for the window again.
      execFileSync('xdotool', ['windowactivate', '--sync', cover]);
      await until(() => stackedInOrder(mainWindowId(), dialog, cover), { what: 'the other window on top' });
      await pickOpen();
      await until(() => stackedInOrder(cover, mainWindowId(), dialog) && activeWindow() === dialog, {
        what: '"Abrir" to bring the window back with its prompt on top',
      });

      // Escape goes where the keyboard is, and answers the question.
      execFileSync('xdotool', ['key', 'Escape']);
      await until(() => dialogIds().length === 0, { what: 'the prompt answered' });
      assert.equal(await app.driver.executeScript('return 40 + 2'), 42, 'the page goes on');
      assert.equal(app.child.exitCode, null);
    });
  }
});
