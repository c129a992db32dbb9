// What the benchmarks that compare programs share: the surroundings (a loopback-only network
// namespace when one can be made, Xvfb, a session bus), a local test page of ~100 KB with script
// and styles that reports its load to the server, and the programs that open it.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpuNsBetween, descendants, memoryKb, processTimes, threadTimes } from '../tests/e2e/process-tree.js';


const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// --- the surroundings: network namespace, X server, session bus ---

// Runs the calling script again inside the surroundings, once; answers false inside them.
export function wrapOnce() {
  if (process.env.BENCH_WRAPPED) return false;
  process.exit(wrapped());
}

function wrapped() {
  const self = [process.execPath, ...process.argv.slice(1)];
  const display = ['xvfb-run', '-a', '-s', '-screen 0 1920x1200x24', 'dbus-run-session', '--', ...self];
  const env = { ...process.env, BENCH_WRAPPED: '1', NO_AT_BRIDGE: '1' };
  const namespace = `nuvra-bench-${process.pid}`;
  const made = process.getuid?.() === 0 && spawnSync('ip', ['netns', 'add', namespace]).status === 0;
  if (!made) {
    console.error('no network namespace (needs root and `ip netns`): running in the normal network');
    return spawnSync(display[0], display.slice(1), { stdio: 'inherit', env }).status ?? 1;
  }
  try {
    execFileSync('ip', ['netns', 'exec', namespace, 'ip', 'link', 'set', 'lo', 'up']);
    const run = spawnSync('ip', ['netns', 'exec', namespace, ...display], {
      stdio: 'inherit',
      env: { ...env, BENCH_NETNS: namespace },
    });
    return run.status ?? 1;
  } finally {
    spawnSync('ip', ['netns', 'del', namespace]);
  }
}

// Benchmark-only programs are not part of the project's dependencies: install or complain.
function ensure(file, debianPackage) {
  if (existsSync(file)) return true;
  if (process.getuid?.() === 0 && !process.env.BENCH_NETNS) {
    spawnSync('apt-get', ['install', '-y', '-qq', '--no-install-recommends', debianPackage], {
      stdio: 'inherit',
      env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
    });
  }
  if (existsSync(file)) return true;
  console.error(`${file} missing: install Debian's ${debianPackage} (skipped)`);
  return false;
}

// --- the page ---

function testPage() {
  const rule = (i) => `.c${i} { color: rgb(${i % 255}, ${(i * 7) % 255}, ${(i * 13) % 255}); padding: ${i % 9}px; }\n`;
  const css = Array.from({ length: 700 }, (_, i) => rule(i)).join('');
  const js =
    Array.from({ length: 700 }, (_, i) => `function f${i}(x) { return (x * ${i + 1}) % 97 + ${i}; }\n`).join('') +
    `const rows = [];
     for (let i = 0; i < 400; i++) rows.push('<tr class="c' + (i % 700) + '"><td>' + i + '</td><td>' + f1(i) + '</td><td>linha ' + i + '</td></tr>');
     document.getElementById('table').innerHTML = rows.join('');
     addEventListener('load', () => fetch('/loaded' + location.search, { method: 'POST' }));\n`;
  const text = Array.from({ length: 500 }, (_, i) => `<p class="c${i}">Parágrafo ${i}: texto de exemplo da página de teste.</p>`).join('\n');
  const html = `<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Página de teste</title>
<link rel="stylesheet" href="/app.css"><script src="/app.js" defer></script></head>
<body><h1>Página de teste</h1><table id="table"></table>${text}</body></html>`;
  return { html, css, js };
}

export function startPageServer() {
  const page = testPage();
  const loads = new Map(); // "run/tab" -> time of the load report
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const send = (type, body) => {
      response.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
      response.end(body);
    };
    if (url.pathname === '/loaded') {
      loads.set(`${url.searchParams.get('run')}/${url.searchParams.get('tab')}`, performance.now());
      response.writeHead(204);
      response.end();
    } else if (url.pathname === '/page') send('text/html; charset=utf-8', page.html);
    else if (url.pathname === '/app.css') send('text/css', page.css);
    else if (url.pathname === '/app.js') send('text/javascript', page.js);
    else {
      response.writeHead(404);
      response.end();
    }
  });
  const size = page.html.length + page.css.length + page.js.length;
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        size,
        url: (run, tab) => `http://127.0.0.1:${server.address().port}/page?run=${run}&tab=${tab}`,
        loadedAt: (run, tab) => loads.get(`${run}/${tab}`),
        close: () => server.close(),
      }),
    ),
  );
}

// --- the programs ---

export function userDirs() {
  const dir = mkdtempSync(path.join(tmpdir(), 'nuvra-bench-'));
  const env = { HOME: `${dir}/home`, XDG_CONFIG_HOME: `${dir}/config`, XDG_DATA_HOME: `${dir}/data`,
    XDG_CACHE_HOME: `${dir}/cache`, XDG_RUNTIME_DIR: `${dir}/runtime` };
  for (const folder of Object.values(env)) mkdirSync(folder, { recursive: true, mode: 0o700 });
  return { dir, env: { ...process.env, ...env } };
}

function configFor(homeUrl) {
  return `[app]\nname = "Nuvra - ERP"\nhome_url = "${homeUrl}"\n\n[window]\nwidth = 1280\nheight = 800\nremember_size = false\n\n[behavior]\nclose_to_tray = false\nsingle_instance = true\nstart_hidden = false\n\n[chrome]\ntheme = "light"\nshow_tab_search = false\n`;
}

// This application from one build directory; more than one tab needs a test build (the other
// tabs are opened through WebKitWebDriver).
function nuvraIn(build) {
  return {
    available: () => existsSync(path.join(build, 'nuvra-shell')),
    async start(urls, dirs) {
      if (urls.length === 1) {
        const folder = path.join(dirs.env.XDG_CONFIG_HOME, 'Nuvra Desktop');
        mkdirSync(folder, { recursive: true });
        writeFileSync(path.join(folder, 'config.toml'), configFor(urls[0]));
        const child = spawn(path.join(build, 'nuvra-shell'), [], { env: dirs.env, stdio: 'ignore' });
        return { pid: child.pid, stop: () => stopTree(child.pid) };
      }
      process.env.NUVRA_E2E_BINARY = path.join(build, 'nuvra-shell');
      const { startApp, invoke, waitInPage } = await import('../tests/e2e/harness.js');
      const app = await startApp({ configToml: configFor(urls[0]) });
      await waitInPage(app.driver, 'return !!window.__ipc__');
      for (const url of urls.slice(1)) await invoke(app.driver, 'create_tab', { url });
      return { pid: app.child.pid, stop: () => app.stop() };
    },
  };
}

// Each start returns {pid, stop}; urls[0] is the first tab. BASELINE_BUILD adds "baseline": this
// application from an earlier build, for a before and after in one run.
export function programs(build) {
  return {
  nuvra: nuvraIn(build),
  ...(process.env.BASELINE_BUILD ? { baseline: nuvraIn(path.resolve(process.env.BASELINE_BUILD)) } : {}),
  bare: {
    available: () => existsSync(path.join(build, 'bench', 'bare_webview')),
    start(urls, dirs) {
      const child = spawn(path.join(build, 'bench', 'bare_webview'), [path.join(root, 'dist'), ...urls], {
        env: dirs.env, stdio: 'ignore' });
      return { pid: child.pid, stop: () => stopTree(child.pid) };
    },
  },
  minibrowser: {
    available: () => ensure(MINIBROWSER, 'libwebkit2gtk-4.1-0'),
    start(urls, dirs) {
      const child = spawn(MINIBROWSER, ['--geometry=1280x800', ...urls], { env: dirs.env, stdio: 'ignore' });
      return { pid: child.pid, stop: () => stopTree(child.pid) };
    },
  },
  // surf has no tabs of its own: one window per page, started together.
  surf: {
    available: () => ensure('/usr/bin/surf', 'surf'),
    start(urls, dirs) {
      const script = urls.map((_, i) => `/usr/bin/surf "$${i + 1}" &`).join(' ') + ' wait';
      const child = spawn('sh', ['-c', script, 'sh', ...urls], { env: dirs.env, stdio: 'ignore' });
      return { pid: child.pid, stop: () => stopTree(child.pid) };
    },
  },
  chromium: {
    available: () => ensure('/usr/lib/chromium/chromium', 'chromium'),
    // App mode has no tabs: each further page is an app window that a second launch asks the
    // running browser to open.
    async start(urls, dirs) {
      const profile = `${dirs.dir}/chromium`;
      const flags = [`--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check',
        '--password-store=basic', '--window-size=1280,800'];
      if (process.getuid?.() === 0) flags.push('--no-sandbox'); // Chromium refuses root otherwise
      const launch = (url) => spawn('/usr/lib/chromium/chromium', [...flags, `--app=${url}`], { env: dirs.env, stdio: 'ignore' });
      const child = launch(urls[0]);
      if (urls.length > 1) {
        while (!existsSync(`${profile}/SingletonSocket`)) await sleep(10);
        for (const url of urls.slice(1)) await new Promise((r) => launch(url).on('exit', r));
      }
      return { pid: child.pid, stop: () => stopTree(child.pid) };
    },
  },
  };
}

export async function stopTree(pid) {
  const pids = descendants(pid);
  for (const p of pids) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await sleep(300);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts one program on `tabs` pages; resolves with start to every page loaded (ms), PSS of its
// tree settleSeconds after (MB, and USS), idle CPU over the idleSeconds after that (% of one core) and the
// idle CPU and wake-ups per second of each process of the tree, by kind.
export async function measure(server, program, tabs, run, { idleSeconds, settleSeconds = 5 }) {
  const urls = Array.from({ length: tabs }, (_, tab) => server.url(run, tab));
  const dirs = userDirs();
  const started = performance.now();
  const running = await program.start(urls, dirs);
  try {
    const deadline = started + 60000;
    const loaded = () => urls.every((_, tab) => server.loadedAt(run, tab) !== undefined);
    while (!loaded() && performance.now() < deadline) await sleep(10);
    if (!loaded()) {
      const missing = urls.filter((_, tab) => server.loadedAt(run, tab) === undefined).length;
      return { failed: true, missing };
    }
    const startMs = Math.max(...urls.map((_, tab) => server.loadedAt(run, tab))) - started;
    await sleep(settleSeconds * 1000);
    const pids = descendants(running.pid);
    const memory = memoryKb(pids);
    const ussByKind = {};
    for (const pid of pids) {
      const kind = pid === running.pid ? 'ui' : processKind(pid);
      ussByKind[kind] = (ussByKind[kind] ?? 0) + memoryKb([pid]).uss / 1024;
    }
    if (process.env.BENCH_VERBOSE)
      console.error(pids.map((pid) => `${pid} ${processKind(pid)} ${(memoryKb([pid]).uss / 1024).toFixed(0)}`).join('; '));
    // CPU by process, with the threads that start and end within the window (the engine's
    // collector threads); wake-ups by thread, of those that run throughout.
    const before = processTimes(pids);
    const runsBefore = threadTimes(pids, { runs: true });
    await sleep(idleSeconds * 1000);
    const used = cpuNsBetween(before, processTimes(pids));
    const wakeupsByKind = {};
    for (const [pid, runs] of cpuNsBetween(runsBefore, threadTimes(pids, { runs: true }))) {
      const kind = pid === running.pid ? 'ui' : processKind(pid);
      wakeupsByKind[kind] = (wakeupsByKind[kind] ?? 0) + runs / idleSeconds;
    }
    const byKind = {};
    let total = 0;
    for (const [pid, ns] of used) {
      const percent = (100 * ns) / 1e9 / idleSeconds;
      const kind = pid === running.pid ? 'ui' : processKind(pid);
      byKind[kind] = (byKind[kind] ?? 0) + percent;
      total += percent;
    }
    return { startMs, pss: memory.pss / 1024, uss: memory.uss / 1024, idle: total, byKind, ussByKind, wakeupsByKind, processes: pids.length };
  } finally {
    await running.stop();
    rmSync(dirs.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

// "web", "network", "gpu" or the process's own name.
export function processKind(pid) {
  let name = '';
  try {
    name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return 'gone';
  }
  if (/WebProces/.test(name)) return 'web';
  if (/NetworkPr/.test(name)) return 'network';
  if (/GPUProces/.test(name)) return 'gpu';
  return name;
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
export const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

