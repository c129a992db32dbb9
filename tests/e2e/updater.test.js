// Update checks on the real executable against a local HTTPS update service: the start-up
// check, the tray's check, the chrome page's prompt and its updater commands, verification,
// install by folder swap, and the restart into the new install.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  existsSync, lstatSync, readFileSync, readdirSync, readlinkSync, realpathSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { startFixtureServer } from './fixture-server.js';
import { startBus, startStatusArea } from './status-area.js';
import { startApp, configToml, invoke, until, waitInPage, x11WindowsNamed, BINARY, test, exitOf } from './harness.js';
import {
  makeUpdateFixtures, startUpdateService, startSilentServer, releaseManifest, makeInstall, treeListing, packageListing,
  CRASHING_EXECUTABLE, UNRUNNABLE_EXECUTABLE,
} from './update-service.js';

const MANIFEST_PATH = '/downloads/desktop/latest.json';
const PACKAGE_PATH = '/releases/package.tar.gz';
const STARTUP_FAILED = '[updater] startup check failed: ';
const PROMPT = 'Atualização 0.2.0 disponível para o Nuvra - ERP.\n\nInstalar agora?';
const INSTALL_FAILED = 'Não foi possível instalar a atualização. Tente pelo menu do tray.';

let fixtures;
let pages;
let service;
let silent;
let goodPackage;
before(async () => {
  fixtures = makeUpdateFixtures();
  pages = await startFixtureServer();
  service = await startUpdateService(fixtures.server);
  silent = await startSilentServer();
  goodPackage = fixtures.makePackage();
});
after(async () => {
  await silent.close();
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

// Starts the executable with its start-up check asking at once and its answer held until the
// page surely listens: an announcement before that reaches nobody. The page asks to listen from
// its first render on, in the same breath as it asks for the tab list, so once a tab is drawn
// the request is on its way, and any call made after that is handled after it. `announce`
// answers the held check with the served release.
async function launchAnnouncing(t, options = {}) {
  const manifest = service.gate(MANIFEST_PATH);
  const launched = await launch(t, { ...options, startupDelayMs: 0 });
  await waitInPage(launched.app.driver, 'return document.querySelectorAll(".tab-item").length >= 1');
  await invoke(launched.app.driver, 'list_tabs');
  await until(() => manifest.waiting() === 1, { what: 'the start-up check' });
  return {
    ...launched,
    announce: (signature = fixtures.sign(goodPackage)) =>
      manifest.open(200, JSON.stringify(releaseManifest(service, '0.2.0', signature)), { 'content-type': 'application/json' }),
  };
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
// The folder an install keeps beside the new one, holding the previous install, until the new
// one has started and said so.
const keptBeside = (install) => besideInstall(install).filter((name) => name.startsWith('.Nuvra.update-'));
function previousKept(install) {
  const [kept] = keptBeside(install);
  assert.equal(keptBeside(install).length, 1, 'one folder kept beside the install');
  const folder = path.join(install.root, kept);
  // The previous install is that folder, or the one folder it holds.
  const inside = readdirSync(folder);
  return treeListing(inside.length === 1 && lstatSync(path.join(folder, inside[0])).isDirectory()
    ? path.join(folder, inside[0]) : folder);
}

function serveRelease({ version = '0.2.0', bytes = goodPackage, signature = fixtures.sign(bytes) } = {}) {
  service.reset();
  service.manifest(releaseManifest(service, version, signature));
  service.answer(PACKAGE_PATH, 200, bytes, { 'content-type': 'application/octet-stream' });
}

// The package, held until the test lets it go. On the tray's path the install and the restart
// follow the announcement without waiting for the prompt's answer, so under load the restart
// could come before the test has read the prompt, or while it reads it; the test reads the
// prompt first, then lets the download go.
function holdPackage(bytes = goodPackage) {
  const download = service.gate(PACKAGE_PATH);
  return () => download.open(200, bytes, { 'content-type': 'application/octet-stream' });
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
  const { app, install, original, announce } = await launchAnnouncing(t);
  await invoke(app.driver, 'create_tab', { url: pages.url('/dark') });
  announce();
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
    // Hostile manifests: each once crashed the application or cost it without bound.
    ['70,000 nested arrays (140 KB)', () => service.manifest(`{"a":${'['.repeat(70000)}${']'.repeat(70000)},"b":0}`), {}, /^\[updater\] startup check failed: the release manifest is nested deeper than 32 levels$/],
    ['90,000 keys in 700 KB', () => service.manifest(`{${Array.from({ length: 90000 }, (_, i) => `"${i.toString(36)}":0,`).join('')}"version":"0.2.0"}`), {}, /^\[updater\] startup check failed: the release manifest has more than 1000 keys$/],
    ['a manifest announced as 1 GB', () => service.endless(MANIFEST_PATH, { length: 1e9 }), {}, /^\[updater\] startup check failed: the release manifest is larger than 1 MiB$/],
    ['a manifest that never ends', () => service.endless(MANIFEST_PATH), {}, /^\[updater\] startup check failed: the release manifest is larger than 1 MiB$/],
    ['a server that never finishes the TLS handshake', () => {}, { endpoint: silent.url(MANIFEST_PATH), env: { NUVRA_TEST_UPDATE_IDLE_TIMEOUT_MS: '1500' } }, /^\[updater\] startup check failed: request to https:\/\/127\.0\.0\.1:\d+\/downloads\/desktop\/latest\.json failed: nothing arrived for 1500 ms$/],
    ['a service that answers and then sends nothing', () => service.silent(MANIFEST_PATH), { env: { NUVRA_TEST_UPDATE_IDLE_TIMEOUT_MS: '1500' } }, /^\[updater\] startup check failed: request to https:\/\/127\.0\.0\.1:\d+\/downloads\/desktop\/latest\.json failed: nothing arrived for 1500 ms$/],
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
  const { app, install, announce } = await launchAnnouncing(t);
  // The user's own settings file beside the executable outlives the update (without remembered
  // sizes, so that nothing writes to it on the way out).
  const userConfig = path.join(install.folder, 'config.toml');
  const userSettings = configToml({ homeUrl: pages.url('/light'), rememberSize: false });
  writeFileSync(userConfig, userSettings, { mode: 0o600 });
  const original = treeListing(install.folder);
  announce();
  assert.equal(await dialogText(app), PROMPT);
  pressInDialog('Return');

  assert.deepEqual(await exitOf(app), { code: 0, signal: null }, 'the new executable ran and ended');
  assert.equal(readFileSync(install.marker, 'utf8').trim(), install.folder, 'started from the install path');
  assert.equal(readFileSync(path.join(install.folder, 'share', 'version.txt'), 'utf8'), '0.2.0\n');
  // The stand-in release says it started but, not being the application, removes nothing: the
  // previous install stays beside it, whole (a real release removes it at its start).
  assert.deepEqual(previousKept(install), original);
  assert.equal(readFileSync(userConfig, 'utf8'), userSettings);
  assert.equal(statSync(userConfig).mode & 0o777, 0o600);
  const download = packageRequests().at(-1);
  assert.equal(download.headers.accept, 'application/octet-stream');
  assert.match(download.headers['user-agent'], /^framework-updater\//);
});

test('the prompt accepted but the package does not verify: the alert, the install intact, the app running', async (t) => {
  const signature = fixtures.sign(goodPackage, { key: 'other' });
  serveRelease({ signature });
  const { app, install, original, announce } = await launchAnnouncing(t);
  announce(signature);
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
    ['an old package announced as 9.9.9', () => serveRelease({ version: '9.9.9', bytes: fixtures.makePackage({ version: '0.0.9' }) }), /^the update package is version 0\.0\.9, not the announced 9\.9\.9$/],
    ['a package that does not say its version', () => serveRelease({ bytes: fixtures.makePackage({ carries: null }) }), /^the update package does not say its version \(share\/version\.txt\)$/],
    ['a 4 MB package that unpacks to 4 GiB', () => serveRelease({ bytes: bomb }), /^the update package would take more than 1024 MiB$/],
    ['a chain of links out of the folder', () => serveRelease({ bytes: fixtures.makePackage({ links: [['dot', '.'], ['up', 'dot/..']] }) }), /^the update package holds a link leading out of its folder: up$/],
  ];
  const bomb = fixtures.makeBombPackage();
  // tar reads the "../" member from beside the package's work folder.
  writeFileSync(path.join(fixtures.dir, 'escaped.txt'), 'outside\n');
  const { app, install, original } = await launch(t);
  for (const [name, serve, error] of cases) {
    serve();
    assert.match((await invoke(app.driver, 'updater:check')).value, /^(0\.2\.0|9\.9\.9)$/, name);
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
  const { app, install, original } = await launch(t);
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
  // The way back is the install the application started from, not one in between.
  assert.deepEqual(previousKept(install), original);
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
    area,
    ids,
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
  const releasePackage = holdPackage();
  const { app, install, original, pickCheck } = await launchWithTray(t);
  await pickCheck();
  // The prompt the announcement raised is left unanswered: the tray path does not wait for it.
  assert.equal(await dialogText(app), PROMPT);
  releasePackage();
  assert.deepEqual(await exitOf(app), { code: 0, signal: null }, 'the new executable ran and ended');
  assert.equal(readFileSync(install.marker, 'utf8').trim(), install.folder, 'started from the install path');
  assert.equal(readFileSync(path.join(install.folder, 'share', 'version.txt'), 'utf8'), '0.2.0\n');
  assert.deepEqual(previousKept(install), original);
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
    ['an old package announced as 9.9.9', () => serveRelease({ version: '9.9.9', bytes: fixtures.makePackage({ version: '0.0.9' }) }), 'the update package is version 0.0.9, not the announced 9.9.9'],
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

// ---- under attack: exits during transfers, floods of picks, releases that do not start ----

const threadsOf = (pid) => readdirSync(`/proc/${pid}/task`).length;
// What each open descriptor of a process refers to ("socket:[123]", "/dev/null"), by number.
const descriptorsOf = (pid) => {
  const targets = new Map();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      targets.set(fd, readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      // closed while read
    }
  }
  return targets;
};
// The channels opened between two readings: connections, pipes and event descriptors, what a
// pick could leave behind. Files are left out: the engine's memory monitor opens /proc/meminfo
// and the cgroup's limits on its own schedule, seconds after start.
const channelsOpenedSince = (before, after) =>
  [...after]
    .filter(([fd, target]) => before.get(fd) !== target && /^(socket|pipe|anon_inode):/.test(target))
    .map(([fd, target]) => `${fd} ${target}`);

// Processes whose image is the given file, by id.
function processesRunning(executable) {
  const wanted = realpathSync(executable);
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === wanted;
    } catch {
      return false;
    }
  }).map(Number);
}

// Ends, by its id, a process the test caused to start outside the harness.
async function endProcess(pid) {
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  await until(() => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z'), {
    what: `process ${pid} to end`,
  });
}

test('"Sair" while a check or a download is under way ends the process with status 0, every time', async (t) => {
  const inFlight = [
    ['a TLS handshake that never ends', { endpoint: silent.url(MANIFEST_PATH) }, () => {}, (acceptedBefore) => silent.accepted() > acceptedBefore],
    ['a manifest that never comes', {}, () => service.gate(MANIFEST_PATH), () => service.openNow(MANIFEST_PATH) === 1],
    ['a download that stalls', {}, () => { serveRelease(); service.silent(PACKAGE_PATH, goodPackage.subarray(0, 1000)); },
      () => service.openNow(PACKAGE_PATH) === 1],
  ];
  for (let run = 0; run < 12; run++) {
    const [name, options, serve, underWay] = inFlight[run % inFlight.length];
    await t.test(`${name} (${run + 1})`, async (t) => {
      service.reset();
      serve();
      const { app, ids, area } = await launchWithTray(t, options);
      const acceptedBefore = silent.accepted();
      await area.menuEvent(ids['Verificar atualizações']);
      await until(() => underWay(acceptedBefore), { what: `${name}: the transfer under way` });
      await area.menuEvent(ids['Sair']);
      assert.deepEqual(await exitOf(app), { code: 0, signal: null });
      assert.equal(app.stderr(), '', 'nothing written, not even the cancelled check');
    });
  }
});

test('a flood of picks makes one check and no threads; the prompt still comes once it answers, then one install', async (t) => {
  service.reset();
  const manifest = service.gate(MANIFEST_PATH);
  const releasePackage = holdPackage();
  const { app, install, area, ids } = await launchWithTray(t);
  await area.menuEvent(ids['Verificar atualizações']);
  await until(() => manifest.waiting() === 1, { what: 'the first check to ask' });
  const threads = threadsOf(app.child.pid);
  const descriptors = descriptorsOf(app.child.pid);
  // 8,000 picks, 1,000 to a message, as any program on the session bus may send them.
  for (let i = 0; i < 8; i++) await area.menuEvents(ids['Verificar atualizações'], 1000);
  await area.layout(); // every pick has been handled once this answer is back
  assert.equal(manifest.waiting(), 1, 'still the one check');
  assert.ok(threadsOf(app.child.pid) <= threads + 2, `threads: ${threads} before, ${threadsOf(app.child.pid)} after`);
  const opened = channelsOpenedSince(descriptors, descriptorsOf(app.child.pid));
  assert.ok(opened.length <= 4, `channels opened under the picks: ${opened.join(', ')}`);

  manifest.open(200, JSON.stringify(releaseManifest(service, '0.2.0', fixtures.sign(goodPackage))), { 'content-type': 'application/json' });
  assert.equal(await dialogText(app), PROMPT);
  releasePackage();
  assert.deepEqual(await exitOf(app), { code: 0, signal: null }, 'the new executable ran and ended');
  assert.equal(readFileSync(install.marker, 'utf8').trim(), install.folder);
  assert.equal(manifestRequests().length, 1);
  assert.equal(packageRequests().length, 1);
  assert.equal(app.stderr(), '');
});

test('a pick while the start-up check runs joins it: the check installs, and a failure is told to both', async (t) => {
  for (const outcome of ['an update', 'a failure']) {
    await t.test(outcome, async (t) => {
      service.reset();
      const manifest = service.gate(MANIFEST_PATH);
      const releasePackage = holdPackage();
      const { app, install, area, ids } = await launchWithTray(t, { startupDelayMs: 0 });
      await until(() => manifest.waiting() === 1, { what: 'the start-up check to ask' });
      await area.menuEvent(ids['Verificar atualizações']);
      await area.menuEvent(ids['Verificar atualizações']);
      await area.layout();
      assert.equal(manifest.waiting(), 1, 'the picks joined the start-up check');
      if (outcome === 'an update') {
        manifest.open(200, JSON.stringify(releaseManifest(service, '0.2.0', fixtures.sign(goodPackage))), { 'content-type': 'application/json' });
        assert.equal(await dialogText(app), PROMPT);
        releasePackage();
        assert.deepEqual(await exitOf(app), { code: 0, signal: null }, 'installed and restarted, as a pick does');
        assert.equal(readFileSync(install.marker, 'utf8').trim(), install.folder);
        assert.equal(packageRequests().length, 1);
        assert.equal(app.stderr(), '');
      } else {
        manifest.open(500, 'boom');
        const lines = await until(() => updaterLines(app).length === 2 && updaterLines(app), { what: 'the failure lines' });
        assert.deepEqual(lines, [
          '[updater] startup check failed: the update service answered 500 Internal Server Error',
          '[updater] manual check failed: the update service answered 500 Internal Server Error',
        ]);
        // The slot is free again: the next pick checks anew.
        service.manifest('', 204);
        await area.menuEvent(ids['Verificar atualizações']);
        await until(() => manifestRequests().length === 2, { what: 'a check of its own' });
        assert.equal(app.child.exitCode, null);
      }
    });
  }
});

test('a check whose service sends nothing fails with a clear line, and the next pick checks again', async (t) => {
  service.reset();
  service.silent(MANIFEST_PATH);
  const { app, area, ids } = await launchWithTray(t, { env: { NUVRA_TEST_UPDATE_IDLE_TIMEOUT_MS: '1500' } });
  await area.menuEvent(ids['Verificar atualizações']);
  const line = await until(() => updaterLines(app)[0], { what: 'the failure line' });
  assert.match(line, /^\[updater\] manual check failed: request to https:\/\/127\.0\.0\.1:\d+\/downloads\/desktop\/latest\.json failed: nothing arrived for 1500 ms$/);
  service.manifest('', 204);
  await area.menuEvent(ids['Verificar atualizações']);
  await until(() => manifestRequests().length === 2, { what: 'the next check' });
  await pause(300);
  assert.equal(updaterLines(app).length, 1);
  assert.equal(app.child.exitCode, null);
});

test('one download at a time: downloads asked for while one runs share its transfer', async (t) => {
  await t.test('four from the page at once', async (t) => {
    service.reset();
    service.manifest(releaseManifest(service, '0.2.0', fixtures.sign(goodPackage)));
    const download = service.gate(PACKAGE_PATH);
    const { app } = await launch(t);
    assert.equal((await invoke(app.driver, 'updater:check')).value, '0.2.0');
    const downloads = Promise.all([1, 2, 3, 4].map(() => invoke(app.driver, 'updater:download')));
    await until(() => download.waiting() === 1, { what: 'the first download to ask' });
    await pause(500); // time for a second transfer to begin, were one to
    assert.equal(download.waiting(), 1, 'one transfer');
    download.open(200, goodPackage, { 'content-type': 'application/octet-stream' });
    assert.deepEqual(await downloads, [1, 2, 3, 4].map(() => ({ ok: true, value: null })));
    assert.equal(packageRequests().length, 1);
    assert.equal(app.child.exitCode, null);
  });
  await t.test('the tray\'s and the accepted prompt\'s', async (t) => {
    service.reset();
    service.manifest(releaseManifest(service, '0.2.0', fixtures.sign(goodPackage)));
    const download = service.gate(PACKAGE_PATH);
    const { app, install, pickCheck } = await launchWithTray(t);
    await pickCheck();
    assert.equal(await dialogText(app), PROMPT);
    await until(() => download.waiting() === 1, { what: 'the tray\'s download to ask' });
    pressInDialog('Return');
    await until(() => manifestRequests().length === 2, { what: 'the prompt\'s own check' });
    await pause(500); // time for the prompt's download to begin a transfer, were it to
    assert.equal(download.waiting(), 1, 'one transfer');
    download.open(200, goodPackage, { 'content-type': 'application/octet-stream' });
    assert.deepEqual(await exitOf(app), { code: 0, signal: null }, 'installed and restarted into the new executable');
    assert.equal(readFileSync(install.marker, 'utf8').trim(), install.folder);
    assert.equal(packageRequests().length, 1);
    assert.equal(service.mostOpenAtOnce(PACKAGE_PATH), 1);
  });
});

test('a release that dies at start, or cannot be run at all: the previous install comes back and starts, with one line', async (t) => {
  const releases = [
    ['dies at start', CRASHING_EXECUTABLE, { code: null, signal: 'SIGSEGV' }],
    ['cannot be run', UNRUNNABLE_EXECUTABLE, { code: 127, signal: null }],
  ];
  for (const [name, executable, ended] of releases) {
    await t.test(name, async (t) => {
      serveRelease({ bytes: fixtures.makePackage({ executable }) });
      const { app, install, original, pickCheck } = await launchWithTray(t);
      await pickCheck();
      assert.deepEqual(await exitOf(app), ended, 'the restart into the new install failed, and never as a success');
      const line = await until(() => updaterLines(app)[0], { what: 'the line of the way back' });
      assert.equal(line, '[updater] version 0.2.0 did not start; the previous install (0.1.2) was put back and started');
      assert.deepEqual(treeListing(install.folder), original, 'the previous install is back, byte for byte');
      const [restored] = await until(() => processesRunning(install.executable).length === 1 && processesRunning(install.executable), {
        what: 'the previous install to run',
      });
      t.after(() => endProcess(restored));
      // Once it runs, it clears away the release that failed.
      await until(() => besideInstall(install).length === 1, { what: 'the failed release to be removed' });
      assert.deepEqual(besideInstall(install), ['Nuvra']);
      assert.equal(updaterLines(app).length, 1, 'one line');
      assert.ok(existsSync(`/proc/${restored}`), 'the previous install keeps running');
    });
  }
});

// A release whose executable is this build itself, as a real release would be. Downloading,
// verifying and unpacking it takes time by its size (a sanitizer build is several times larger).
let realRelease;
const makeRealRelease = () => (realRelease ??= fixtures.makePackage({ executable: readFileSync(BINARY) }));
const REAL_RELEASE_WAIT = 30000 * Math.ceil(statSync(BINARY).size / 50e6);

test('a release that starts says so: it keeps its place, and the previous install goes once it runs', async (t) => {
  serveRelease({ bytes: makeRealRelease() });
  const { app, install, pickCheck } = await launchWithTray(t);
  const pid = app.child.pid;
  await pickCheck();
  const released = packageListing(makeRealRelease(), 'Nuvra-0.2.0');
  await until(() => treeListing(install.folder)['share/version.txt'] === released['share/version.txt'], {
    what: 'the install', timeout: REAL_RELEASE_WAIT,
  });
  // The same process, now the new install, clears the folder beside it once it runs.
  await until(() => besideInstall(install).length === 1, { what: 'the previous install to be removed', timeout: REAL_RELEASE_WAIT });
  assert.deepEqual(besideInstall(install), ['Nuvra']);
  assert.equal(app.child.exitCode, null, 'the new install runs');
  assert.equal(app.child.pid, pid);
  // Its end is no failure to start: nothing comes back.
  process.kill(pid, 'SIGTERM');
  await exitOf(app);
  await pause(1000);
  assert.deepEqual(treeListing(install.folder), released);
  assert.equal(updaterLines(app).length, 0);
  assert.deepEqual(processesRunning(install.executable), []);
});

// The process's children by id, with their state ("Z": ended, never reaped).
function childrenOf(pid) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).flatMap((name) => {
    try {
      const [state, parent] = readFileSync(`/proc/${name}/stat`, 'utf8').split(') ').at(-1).split(' ');
      return Number(parent) === pid ? [{ pid: Number(name), state }] : [];
    } catch {
      return [];
    }
  });
}

test('an update restart, twice: the new image gets no descriptor but the one it says it started on, and no child is left unreaped', async (t) => {
  const record = path.join(fixtures.dir, 'start-descriptors.txt');
  const releases = [
    ['0.2.0', makeRealRelease()],
    ['0.3.0', fixtures.makePackage({ version: '0.3.0', executable: readFileSync(BINARY) })],
  ];
  serveRelease({ version: releases[0][0], bytes: releases[0][1] });
  const { app, install, area } = await launchWithTray(t, { env: { NUVRA_TEST_START_DESCRIPTORS: record } });
  const pid = app.child.pid;
  // One line per start of an image: its process id, then "<fd>=<target>" for each descriptor
  // from 3 up it found open.
  const starts = () => readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => line.split(' '));
  // What the launcher itself leaves open (the test's own runner may) is no part of a restart.
  const [[launchedPid, ...fromLauncher]] = starts();
  assert.equal(Number(launchedPid), pid);
  for (const [round, [version, bytes]] of releases.entries()) {
    serveRelease({ version, bytes });
    await until(() => childrenOf(pid).length > 0, { what: 'the web engine\'s helpers' });
    const earlier = childrenOf(pid).map((child) => child.pid);
    const registered = area.registrations().length;
    const layout = await area.layout();
    const check = layout.children.find((item) => item.properties.label === 'Verificar atualizações');
    await area.menuEvent(check.id);
    // The new image runs once it has its tray icon and has cleared the folder beside it.
    await until(() => area.registrations().length === registered + 1, { what: `the restart into ${version}`, timeout: REAL_RELEASE_WAIT });
    await until(() => besideInstall(install).length === 1, { what: 'the previous install to be removed', timeout: REAL_RELEASE_WAIT });
    assert.equal(readFileSync(path.join(install.folder, 'share', 'version.txt'), 'utf8'), `${version}\n`);
    assert.equal(app.child.exitCode, null);
    const [startedPid, ...received] = starts()[round + 1];
    assert.equal(Number(startedPid), pid, 'the same process');
    const descriptors = received.filter((descriptor) => !fromLauncher.includes(descriptor));
    assert.equal(descriptors.length, 1, `one descriptor handed over: ${descriptors.join(' ')}`);
    assert.match(descriptors[0], /^\d+=socket:\[\d+\]$/, 'the one the new image says it started on');
    // The earlier image's helpers end once their connections close at the exec, and are reaped.
    await until(() => childrenOf(pid).every((child) => !earlier.includes(child.pid) && child.state !== 'Z'), {
      what: `the earlier image's children to be reaped: ${JSON.stringify(childrenOf(pid))}`,
    });
  }
  assert.equal(starts().length, 3);
  assert.equal(updaterLines(app).length, 0);
});

test('what a kill -9 leaves beside the install goes at the next start', async (t) => {
  for (const moment of ['before the swap', 'after the swap']) {
    await t.test(moment, async (t) => {
      serveRelease({ bytes: makeRealRelease() });
      const { app, install } = await launch(t, { env: { NUVRA_TEST_UPDATE_SWAP_PAUSE_MS: '3000' } });
      assert.equal((await invoke(app.driver, 'updater:check')).value, '0.2.0');
      void invoke(app.driver, 'updater:download_and_install').catch(() => {});
      const staging = () => readdirSync(install.root).find((name) => name.startsWith('.Nuvra.update-'));
      await until(() => staging() && existsSync(path.join(install.root, staging(), 'Nuvra-0.2.0', 'share', 'version.txt')), {
        what: 'the package extracted beside the install', timeout: REAL_RELEASE_WAIT,
      });
      if (moment === 'after the swap') {
        await until(() => readFileSync(path.join(install.folder, 'share', 'version.txt'), 'utf8') === '0.2.0\n', { what: 'the swap', timeout: REAL_RELEASE_WAIT });
      } else {
        await pause(1000);
      }
      process.kill(app.child.pid, 'SIGKILL');
      await app.exited;
      assert.equal(keptBeside(install).length, 1, 'the kill leaves a folder beside');

      const next = await startApp({
        binary: install.executable,
        configToml: configToml({ homeUrl: pages.url('/light') }),
        env: { NUVRA_TEST_UPDATE_ENDPOINT: service.endpoint, NUVRA_TEST_UPDATE_CA_BUNDLE: fixtures.caBundle, NUVRA_TEST_UPDATE_PUBKEY: fixtures.publicKey },
      });
      t.after(() => next.stop());
      await until(() => besideInstall(install).length === 1, { what: 'the next start to clear it', timeout: REAL_RELEASE_WAIT });
      assert.deepEqual(besideInstall(install), ['Nuvra']);
      assert.equal(next.stderr(), '');
    });
  }
});

test('an install at umask 000 leaves nothing group- or world-writable, and carries a config.toml link as a link', async (t) => {
  serveRelease({
    bytes: fixtures.makePackage({
      files: [
        { name: 'share/open.txt', content: 'shared\n', mode: 0o666 },
        { name: 'lib/deeper/plugin.so', content: 'x', mode: 0o777 },
        { name: 'config.toml', content: '# the package\'s\n', mode: 0o644 },
      ],
    }),
  });
  const previous = process.umask(0o000);
  let launched;
  try {
    launched = await launch(t);
  } finally {
    process.umask(previous);
  }
  const { app, install } = launched;
  writeFileSync(path.join(install.root, 'my-config.toml'), configToml({ homeUrl: pages.url('/light'), rememberSize: false }));
  symlinkSync('../my-config.toml', path.join(install.folder, 'config.toml'));
  assert.equal((await invoke(app.driver, 'updater:check')).value, '0.2.0');
  assert.deepEqual(await invoke(app.driver, 'updater:download_and_install'), { ok: true, value: null });
  const writable = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      const info = lstatSync(full);
      if (!info.isSymbolicLink() && info.mode & 0o022) writable.push(`${path.relative(install.folder, full)} ${(info.mode & 0o777).toString(8)}`);
      if (info.isDirectory()) walk(full);
    }
  };
  if (lstatSync(install.folder).mode & 0o022) writable.push('. (the install folder)');
  walk(install.folder);
  assert.deepEqual(writable, []);
  assert.equal(readlinkSync(path.join(install.folder, 'config.toml')), '../my-config.toml');
});
