// Starts the real executable through WebKitWebDriver with its own HOME and XDG folders.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync, rmSync } from 'node:fs';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test as nodeTest } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';
import { descendants } from './process-tree.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BINARY = process.env.NUVRA_E2E_BINARY ?? path.resolve(here, '../../build-test/nuvra-shell');

// The runner's own test, with a time limit: a test that waits on something that never comes
// fails with its name after this long instead of holding the whole run. The slowest test takes
// about three minutes at a load of 40 on eight cores.
const TEST_TIME_LIMIT_MS = 10 * 60 * 1000;
export function test(name, options, body) {
  if (typeof options === 'function') [options, body] = [{}, options];
  return nodeTest(name, { timeout: TEST_TIME_LIMIT_MS, ...options }, body);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForDriver(port, child) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      // Whatever else listens there, if the port was taken, gets a second to answer.
      const response = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(1000) });
      if (response.ok && child.exitCode === null) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// WebKitWebDriver on a port of its own, for the application's inspector. The port is free when
// picked, but another program may take it before the driver listens on it (tests run side by
// side, each picking ports): the driver then ends at once, saying so, and is started again on
// another port.
async function startDriver(env, inspectorPort) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=127.0.0.1:${inspectorPort}`], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const driver = { child, port, errors: '' };
    child.stderr.on('data', (chunk) => (driver.errors += chunk));
    const closed = once(child, 'close').catch(() => {});
    try {
      await waitForDriver(port, child);
      return driver;
    } catch (error) {
      if (child.exitCode === null) {
        await end(child, processExit(child));
        throw error;
      }
      await closed; // everything it wrote has been read
      if (attempt === 5 || !driver.errors.includes('Unable to listen')) throw new Error(`${error.message}: ${driver.errors}`);
    }
  }
}

// A fresh user: HOME and the XDG folders under one temporary directory.
export function makeUserDirs({ configToml } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'nuvra-e2e-'));
  const dirs = {
    root,
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
  };
  for (const [key, dir] of Object.entries(dirs)) {
    if (key !== 'root') mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  if (configToml !== undefined) {
    const folder = path.join(dirs.XDG_CONFIG_HOME, 'Nuvra Desktop');
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, 'config.toml'), configToml);
  }
  return dirs;
}

// The engine's helper processes may still be writing caches for a moment after the end.
export function removeUserDirs(dirs) {
  const attempt = () => {
    try {
      rmSync(dirs.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      return true;
    } catch {
      return false;
    }
  };
  if (!attempt()) setTimeout(attempt, 2000).unref();
}

export function appEnv(dirs) {
  const { root, ...xdg } = dirs;
  // The start-up update check stays out of the way unless a test asks for it.
  return { ...process.env, ...xdg, NO_AT_BRIDGE: '1', NUVRA_TEST_UPDATE_STARTUP_DELAY_MS: '3600000' };
}

// Launches the application with its inspector server on and attaches WebKitWebDriver to it,
// so the test owns the process (its exit status, its standard error).
export async function startApp(options = {}) {
  const dirs = options.dirs ?? makeUserDirs(options);
  const { child, exited, env, inspectorPort, stderr } = await spawnWithInspector(options, dirs);
  let webDriver;
  let driver;

  // Ends everything started here, whatever state it is in; never waits for ever.
  const stop = async () => {
    if (driver) await withTimeout(driver.quit().catch(() => {}), 5000);
    if (webDriver) await end(webDriver.child, processExit(webDriver.child));
    await end(child, exited);
    if (!options.keepDirs) removeUserDirs(dirs);
  };

  try {
    webDriver = await startDriver(env, inspectorPort);
    for (let attempt = 0; ; attempt++) {
      try {
        driver = await new Builder()
          .usingServer(`http://127.0.0.1:${webDriver.port}`)
          // A command waiting for a page to finish loading fails after a minute, by name,
          // instead of after the driver's default five.
          .withCapabilities({ browserName: path.basename(BINARY), timeouts: { pageLoad: 60000 } })
          .build();
        break;
      } catch (error) {
        // The application may not listen on its inspector port yet.
        if (attempt < 50 && child.exitCode === null) {
          await new Promise((r) => setTimeout(r, 200));
          continue;
        }
        throw new Error(`session not created: ${error.message}\n${webDriver.errors}\n${stderr()}`);
      }
    }
    answerEveryCommand(driver);
  } catch (error) {
    await stop();
    throw error;
  }
  return { driver, dirs, env: { ...appEnv(dirs), ...options.env }, child, exited, stderr, stop };
}

// The application with its inspector on a port picked free. Another program may take the port
// before the application listens on it (tests run side by side, each picking ports): the
// application then runs without an inspector, and a driver pointed at the port would talk to
// whatever listens there, and wait on it for ever. So the port's listener must be the
// application's own; otherwise the application is ended and started again on another port.
async function spawnWithInspector(options, dirs) {
  for (let attempt = 1; ; attempt++) {
    const inspectorPort = await freePort();
    const env = { ...appEnv(dirs), ...options.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` };
    const child = spawn(options.binary ?? BINARY, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const exited = processExit(child);
    const launched = { child, exited, env, inspectorPort, stderr: () => stderr };
    if ((await inspectorOwner(child, inspectorPort, () => stderr)) !== 'another program') return launched;
    await end(child, exited);
    if (attempt === 5) throw new Error(`port after port was taken before the application listened on it: ${stderr}`);
  }
}

// Who listens on the loopback port, once that is known: "the application", "another program",
// or "nobody yet" when the application has ended or has not listened within 30 s (the driver
// then fails to reach it, and says so).
async function inspectorOwner(child, port, stderr) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline && child.exitCode === null && child.signalCode === null) {
    const listener = loopbackListener(port);
    if (listener) return socketsOf(child.pid).has(listener) ? 'the application' : 'another program';
    if (stderr().includes('Failed to start remote inspector server')) return 'another program';
    await new Promise((r) => setTimeout(r, 50));
  }
  return 'nobody yet';
}

// The socket inode listening on 127.0.0.1:port, from the kernel's table of TCP sockets.
function loopbackListener(port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const LISTEN = '0A';
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields[1] === local && fields[3] === LISTEN) return fields[9];
  }
  return undefined;
}

// The inodes of the sockets a process holds open.
function socketsOf(pid) {
  const inodes = new Set();
  try {
    for (const descriptor of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const match = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${descriptor}`));
        if (match) inodes.add(match[1]);
      } catch {
        // closed meanwhile
      }
    }
  } catch {
    // ended meanwhile
  }
  return inodes;
}

// A command the driver never answers fails by name after two minutes instead of holding the
// test for ever. The longest a command may rightly take: a page load (one minute), then a
// script (thirty seconds).
const COMMAND_LIMIT_MS = 120000;
function answerEveryCommand(driver) {
  const execute = driver.execute.bind(driver);
  driver.execute = (command) =>
    withLimit(execute(command), COMMAND_LIMIT_MS, `the driver did not answer ${command.getName()} within ${COMMAND_LIMIT_MS / 1000} s`);
}

// The promise's own outcome, or a failure with the message (or what the function gives then)
// once `ms` have passed without one.
export function withLimit(promise, ms, message) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(typeof message === 'function' ? message() : message)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Runs the body with a started application and stops it in every case.
export async function withApp(options, body) {
  const app = await startApp(options);
  try {
    return await body(app);
  } finally {
    await app.stop();
  }
}

function processExit(child) {
  if (child.exitCode !== null || child.signalCode !== null)
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  return new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
}

// How long an application that was asked to end (quit, restart into an update) may take to do
// so: an install under load takes seconds, not minutes.
const EXIT_LIMIT_MS = 120000;

// The application's exit status once it has ended; after `ms` without an end, a failure that
// tells where each of its threads waits, and those of its own children (the one a restart forks).
export function exitOf(app, ms = EXIT_LIMIT_MS) {
  return withLimit(app.exited, ms, () => `the application did not end within ${ms / 1000} s\n${stacksOf(app.child.pid)}`);
}

function stacksOf(pid) {
  const engine = /^WebKit/;
  const processes = descendants(pid).filter((p) => {
    try {
      return !engine.test(readFileSync(`/proc/${p}/comm`, 'utf8'));
    } catch {
      return false; // gone meanwhile
    }
  });
  return processes
    .map((p) => {
      try {
        const stacks = execFileSync('gdb', ['-p', String(p), '-batch', '-ex', 'thread apply all bt 25'], {
          encoding: 'utf8',
          stdio: ['ignore', 'pipe', 'ignore'],
          timeout: 60000,
        });
        return `process ${p}:\n${stacks.slice(0, 20000)}`;
      } catch (error) {
        return `process ${p}: its stacks could not be read (${error.message})`;
      }
    })
    .join('\n');
}

const withTimeout = (promise, ms) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms).unref())]);

// SIGTERM, then SIGKILL when the process has not ended within five seconds.
async function end(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  if ((await withTimeout(exited.then(() => true), 5000)) !== true) {
    child.kill('SIGKILL');
    await exited;
  }
}

// How long a wait for something that is bound to come may last: a guard against a hang, not a
// measure of how soon it should come (on a loaded machine a page load alone takes over ten
// seconds). A test that needs something within a time says so with a timeout of its own.
const WAIT_LIMIT_MS = 60000;

// Waits for a condition evaluated in the page.
export async function waitInPage(driver, script, { timeout = WAIT_LIMIT_MS } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await driver.executeScript(script);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Native windows as the X server sees them: [{id, name, width, height}].
export function x11WindowsNamed(name) {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
  return ids.map((id) => {
    const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
    const value = (key) => Number(/^KEY=(\d+)/m.exec(geometry.replace(new RegExp(`^${key}=`, 'm'), 'KEY='))?.[1]);
    return { id, name, width: value('WIDTH'), height: value('HEIGHT') };
  });
}

// Window "main" with its content area: the X window holds the frame GTK draws around the
// content itself (resize edges, and a shadow when composited), the same on every side.
export async function mainWindow(driver) {
  const [window] = x11WindowsNamed('Nuvra - ERP');
  if (!window) return undefined;
  const [width, height] = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
  const side = (window.width - width) / 2;
  const end = (window.height - height) / 2;
  return { ...window, width, height, outer: [window.width, window.height], frame: { left: side, right: side, top: end, bottom: end } };
}

// Gives the window's content area the size, as a user dragging its edge would.
export function resizeContent(window, width, height) {
  const { left, right, top, bottom } = window.frame;
  execFileSync('xdotool', ['windowsize', window.id, String(width + left + right), String(height + top + bottom)]);
}

// Runs the executable directly (a second launch) and resolves with its exit code.
export function launchDirectly(env, { timeout = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BINARY, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (c) => (stderr += c));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('second launch did not end'));
    }, timeout);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

// Invokes a command from the chrome page; resolves with {ok, value} or {ok: false, error}.
// The answer travels as JSON text: the driver's own serialisation does not keep key order.
export async function invoke(driver, name, args = {}) {
  const text = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ipc__.invoke(arguments[0], arguments[1]).then(
       (value) => done(JSON.stringify({ ok: true, value })),
       (error) => done(JSON.stringify({ ok: false, error })));`,
    name,
    args,
  );
  return JSON.parse(text);
}

// The title a tab carries until its page gives one.
export const NEW_TAB_TITLE = 'Nova aba';

// A tab whose page has loaded and given its title: the engine may report the title only just
// after the end of the load.
export const loadedWithTitle = (tab) => Boolean(tab) && !tab.loading && tab.title !== NEW_TAB_TITLE;

export const TAB_EVENTS = ['tab:created', 'tab:updated', 'tab:activated', 'tab:closed', 'tab:reordered'];

// Records the named events in the chrome page, in arrival order, as [event, payload].
export function recordEvents(driver, names = [...TAB_EVENTS, 'chrome:theme-changed']) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__recorded = [];
     Promise.all(arguments[0].map((event) => window.__ipc__.invoke('event:listen', {
       event, handler: window.__ipc__.transformCallback((m) => window.__recorded.push([m.event, m.payload])),
     }))).then(() => done(true));`,
    names,
  );
}

export async function recorded(driver, { clear = false } = {}) {
  const events = await driver.executeScript('return window.__recorded.slice()');
  if (clear) await driver.executeScript('window.__recorded.length = 0');
  return events;
}

export async function until(check, { timeout = WAIT_LIMIT_MS, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export function configToml({ homeUrl, closeToTray = true, startHidden = false, rememberSize = true }) {
  return `[app]\nname = "Nuvra - ERP"\nhome_url = "${homeUrl}"\n\n[window]\nwidth = 1280\nheight = 800\nremember_size = ${rememberSize}\n\n[behavior]\nclose_to_tray = ${closeToTray}\nsingle_instance = true\nstart_hidden = ${startHidden}\n\n[chrome]\ntheme = "light"\nshow_tab_search = false\n`;
}

// The colour of one pixel of a window's content area (see mainWindow), read from a screenshot.
export function pixel(window, x, y) {
  const text = execFileSync('convert', [`x:${window.id}`, '-crop', `1x1+${x + window.frame.left}+${y + window.frame.top}`, '-format', '%[pixel:p{0,0}]', 'info:'], {
    encoding: 'utf8',
  });
  return text.trim();
}
