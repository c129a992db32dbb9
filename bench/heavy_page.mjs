// Heavy-page benchmark, not part of the test pass: what the web processes' memory limit costs a
// page that holds a lot. A local ERP-like page builds a data grid of about HEAVY_MB (200) MB of
// JavaScript objects, renders thousands of its rows in the DOM and, while it is the tab shown,
// scrolls the grid every frame and re-sorts it (the whole data set, then the rows rendered again)
// every SORT_SECONDS (10). It is opened in TABS (3) tabs of this application (a test build, tabs
// beyond the first through create_tab), which share one web process, and watched for
// HEAVY_SECONDS (180), alternately with the limit and without it (NUVRA_BENCH_NO_MEMORY_LIMIT,
// a knob of test builds only), ROUNDS (2) times each.
// Measured in the page shown: the longest main-thread stall (the largest lateness of a 5-ms timer
// chain), the same with the page's own sorting and rendering taken out, the stalls above 100 ms
// outside that work, and the 99th percentile and maximum of the frame times
// (requestAnimationFrame to requestAnimationFrame); the page's own re-sorts (median, slowest).
// Measured on the tree: PSS every 5 s (median and maximum over the window), each kind of
// process's USS at the end, and the CPU time over the window (the tree, the tabs' web process and
// its main thread), which a loaded machine sways far less than the times in the page. Mode: lean with WEBKIT_DISABLE_DMABUF_RENDERER=1, default without.
// Usage: node bench/heavy_page.mjs [BUILD_DIR]   (default build-test)
import { createServer } from 'node:http';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpuNsBetween, descendants, memoryKb, processTimes, threadTimes } from '../tests/e2e/process-tree.js';
import { loadavg, median, processKind, programs, sleep, userDirs, wrapOnce } from './programs.mjs';

wrapOnce();
const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const build = path.resolve(process.argv[2] ?? path.join(root, 'build-test'));
const ROUNDS = Number(process.env.ROUNDS ?? 2);
const TABS = Number(process.env.TABS ?? 3);
const SECONDS = Number(process.env.HEAVY_SECONDS ?? 180);
const MEGABYTES = Number(process.env.HEAVY_MB ?? 200);
const SORT_SECONDS = Number(process.env.SORT_SECONDS ?? 10);
const SAMPLE_SECONDS = 5;

// --- the page ---

// Everything it does runs in the page; its figures go back to the server in one report.
function pageScript() {
  /* global document, location, performance, requestAnimationFrame, fetch */
  const params = new URLSearchParams(location.search);
  const megabytes = Number(params.get('mb'));
  const sortMs = Number(params.get('sort')) * 1000;
  const WORDS = ['pedido', 'nota', 'cliente', 'fornecedor', 'estoque', 'faturado', 'pendente', 'entregue',
    'São Paulo', 'Curitiba', 'Recife', 'Manaus', 'Porto Alegre', 'Belém', 'boleto', 'pix', 'cartão', 'prazo'];
  const word = (n) => WORDS[n % WORDS.length];
  // Each row is an order with its lines, notes and history: about 17 KB of live objects on this
  // engine (ROW_BYTES, measured as the tab process's growth), so the sort stays an ERP grid's.
  const ROW_BYTES = 17000;
  const count = Math.round((megabytes * 1e6) / ROW_BYTES);
  const rows = new Array(count);
  for (let i = 0; i < count; i++) {
    const notes = [];
    for (let k = 0; k < 40; k++) notes.push(word(i * 31 + k * 17) + (i + k));
    const lines = [];
    for (let k = 0; k < 40; k++)
      lines.push({ sku: 'SKU-' + (i * 40 + k), quantity: (i + k) % 50, price: ((i * k) % 10000) / 100,
        description: word(i + k) + ' ' + word(i * k + 3) + ' ' + (i * 40 + k) });
    rows[i] = {
      id: i,
      code: 'P-' + (i * 7919 % 1000003).toString(36).padStart(6, '0'),
      client: 'Cliente ' + word(i) + ' ' + ((i * 104729) % 99991),
      city: word(i * 3 + 8) + ' ' + (i % 97),
      value: ((i * 2654435761) % 1000000) / 100,
      quantity: (i * 13) % 500,
      due: new Date(1.7e12 + ((i * 86400000 * 37) % 3.1e10)).toISOString().slice(0, 10),
      status: word(i * 5 + 4),
      notes: notes.join(' '),
      lines,
      history: Array.from({ length: 50 }, (_, k) => ((i + 1) * (k + 3)) % 1009),
    };
  }
  const columns = ['code', 'client', 'city', 'value', 'quantity', 'due', 'status'];
  const RENDERED = 2000;
  const body = document.getElementById('grid');
  let own = 0; // ms of the page's own work since the stall monitor last ran
  const render = () => {
    const fragment = document.createDocumentFragment();
    for (let i = 0; i < Math.min(RENDERED, rows.length); i++) {
      const row = rows[i];
      const tr = document.createElement('tr');
      for (const column of columns) {
        const td = document.createElement('td');
        td.textContent = row[column];
        tr.appendChild(td);
      }
      fragment.appendChild(tr);
    }
    body.replaceChildren(fragment);
    void document.body.offsetHeight; // style and layout counted as the page's own work
  };
  render();

  const stats = { frames: [], sorts: [], sortOnly: [], longtasks: [], longest: 0, longestForeign: 0, foreign100: 0,
    visible: 0, total: 0 };
  const done = new Promise((resolve) => (stats.finish = resolve));
  let measuring = false;
  let sortColumn = 0;
  const sortNow = () => {
    if (!measuring) return;
    if (document.visibilityState === 'visible') {
      const start = performance.now();
      const key = columns[sortColumn++ % columns.length];
      const direction = sortColumn % 2 ? 1 : -1;
      rows.sort((a, b) => (a[key] < b[key] ? -direction : a[key] > b[key] ? direction : a.id - b.id));
      const sorted = performance.now();
      render();
      stats.sortOnly.push(sorted - start);
      const took = performance.now() - start;
      own += took;
      stats.sorts.push(took);
    }
    setTimeout(sortNow, sortMs);
  };
  const INTERVAL = 5;
  let last = 0;
  const monitor = () => {
    const now = performance.now();
    if (measuring && document.visibilityState === 'visible') {
      const late = now - last - INTERVAL;
      const foreign = late - own;
      stats.longest = Math.max(stats.longest, late);
      stats.longestForeign = Math.max(stats.longestForeign, foreign);
      if (foreign > 100) stats.foreign100++;
      stats.visible += now - last;
    }
    stats.total += now - last;
    own = 0;
    last = now;
    setTimeout(monitor, INTERVAL);
  };
  let lastFrame = 0;
  const frame = (time) => {
    if (measuring) {
      if (lastFrame) stats.frames.push(time - lastFrame);
      const grid = document.getElementById('scroller');
      grid.scrollTop = grid.scrollTop + 6 >= grid.scrollHeight - grid.clientHeight ? 0 : grid.scrollTop + 6;
    }
    lastFrame = time;
    requestAnimationFrame(frame);
  };
  if (globalThis.PerformanceObserver?.supportedEntryTypes?.includes('longtask'))
    new PerformanceObserver((list) => {
      if (measuring) for (const entry of list.getEntries()) stats.longtasks.push(entry.duration);
    }).observe({ entryTypes: ['longtask'] });

  const report = (what, body) => fetch(`/${what}${location.search}`, { method: 'POST', body: JSON.stringify(body) });
  (async () => {
    await report('built', {});
    await fetch(`/go${location.search}`); // held by the server until every tab is built
    measuring = true;
    last = performance.now();
    monitor();
    requestAnimationFrame(frame);
    setTimeout(sortNow, sortMs);
    setTimeout(() => {
      measuring = false;
      stats.finish();
    }, Number(params.get('seconds')) * 1000);
    await done;
    delete stats.finish;
    await report('report', { ...stats, visibility: document.visibilityState, rows: rows.length });
  })();
}

function heavyPage() {
  const style = `html, body { margin: 0; font: 13px sans-serif; }
#scroller { height: 100vh; overflow: auto; }
table { table-layout: fixed; width: 1100px; border-collapse: collapse; }
td { width: 140px; overflow: hidden; padding: 2px 8px; border-bottom: 1px solid #ddd; white-space: nowrap; }
tr:nth-child(2n) { background: #f4f6f8; }`;
  return `<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Grade pesada</title>
<style>${style}</style></head><body><div id="scroller"><table><tbody id="grid"></tbody></table></div>
<script>(${pageScript.toString()})();</script></body></html>`;
}

function startHeavyServer() {
  const html = heavyPage();
  const runs = new Map(); // run -> {built: Set, waiting: [], reports: Map}
  const of = (run) => {
    if (!runs.has(run)) runs.set(run, { built: new Set(), waiting: [], reports: new Map(), go: false });
    return runs.get(run);
  };
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const run = of(url.searchParams.get('run'));
    const tab = url.searchParams.get('tab');
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      if (url.pathname === '/page') {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
        response.end(html);
      } else if (url.pathname === '/built') {
        run.built.add(tab);
        response.writeHead(204).end();
      } else if (url.pathname === '/go') {
        if (run.go) response.writeHead(204).end();
        else run.waiting.push(response);
      } else if (url.pathname === '/report') {
        run.reports.set(tab, JSON.parse(body));
        response.writeHead(204).end();
      } else {
        response.writeHead(404).end();
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: (runId, tab) =>
          `http://127.0.0.1:${server.address().port}/page?run=${runId}&tab=${tab}&mb=${MEGABYTES}&sort=${SORT_SECONDS}&seconds=${SECONDS}`,
        built: (runId) => of(String(runId)).built.size,
        go: (runId) => {
          const r = of(String(runId));
          r.go = true;
          for (const waiting of r.waiting.splice(0)) waiting.writeHead(204).end();
        },
        reports: (runId) => of(String(runId)).reports,
        close: () => server.close(),
      }),
    ),
  );
}

// --- the runs ---

const percentile = (values, p) => {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

const kindOf = (pid, uiPid) => (pid === uiPid ? 'ui' : processKind(pid));

async function runOnce(server, program, run, limited) {
  if (limited) delete process.env.NUVRA_BENCH_NO_MEMORY_LIMIT;
  else process.env.NUVRA_BENCH_NO_MEMORY_LIMIT = '1';
  const urls = Array.from({ length: TABS }, (_, tab) => server.url(run, tab));
  const dirs = userDirs();
  const running = await program.start(urls, dirs);
  try {
    const deadline = performance.now() + 300000;
    while (server.built(run) < TABS && performance.now() < deadline) await sleep(100);
    if (server.built(run) < TABS) throw new Error(`only ${server.built(run)} of ${TABS} tabs built their grid`);
    await sleep(2000);
    const treeBefore = descendants(running.pid);
    const threadsBefore = threadTimes(treeBefore);
    const processesBefore = processTimes(treeBefore);
    server.go(run);
    const pss = [];
    const end = performance.now() + SECONDS * 1000;
    while (performance.now() < end) {
      await sleep(SAMPLE_SECONDS * 1000);
      pss.push(memoryKb(descendants(running.pid)).pss / 1024);
    }
    const pids = descendants(running.pid);
    const threadsAfter = threadTimes(pids);
    const cpu = cpuNsBetween(processesBefore, processTimes(pids));
    // The web processes by size: the tabs' one holds the grids, the chrome view's the band.
    const uss = pids.map((pid) => ({ pid, kind: kindOf(pid, running.pid), mb: memoryKb([pid]).uss / 1024 }));
    const webs = uss.filter((u) => u.kind === 'web').sort((a, b) => b.mb - a.mb);
    // CPU seconds over the window: the whole tree, the tabs' web process and its main thread
    // (where the page runs and the engine's full collections stop it).
    const mainThread = [...threadsAfter.keys()].find((key) => key.startsWith(`${webs[0]?.pid}/`) && key.endsWith(`/${webs[0]?.pid}`));
    const cpuSeconds = {
      tree: [...cpu.values()].reduce((a, ns) => a + ns, 0) / 1e9,
      tabs: (cpu.get(webs[0]?.pid) ?? 0) / 1e9,
      tabsMain: mainThread ? (threadsAfter.get(mainThread) - (threadsBefore.get(mainThread) ?? 0)) / 1e9 : NaN,
    };
    const ussByKind = { ui: uss.find((u) => u.kind === 'ui')?.mb ?? 0, 'tab web': webs[0]?.mb ?? 0,
      'chrome web': webs.slice(1).reduce((a, u) => a + u.mb, 0),
      network: uss.filter((u) => u.kind === 'network').reduce((a, u) => a + u.mb, 0) };
    while (server.reports(run).size < TABS && performance.now() < end + 60000) await sleep(200);
    const shown = [...server.reports(run).values()].filter((r) => r.visible > 0);
    if (shown.length !== 1) throw new Error(`${shown.length} tabs were shown while measured, not 1`);
    const [page] = shown;
    return {
      longest: page.longest,
      longestForeign: page.longestForeign,
      foreign100: page.foreign100,
      frameP99: percentile(page.frames, 99),
      frameMax: Math.max(...page.frames),
      frames: page.frames.length,
      sortMedian: median(page.sorts),
      sortMax: Math.max(...page.sorts),
      sortOnlyMedian: median(page.sortOnly),
      longtaskMax: page.longtasks.length ? Math.max(...page.longtasks) : undefined,
      pssMedian: median(pss),
      pssMax: Math.max(...pss),
      ussByKind,
      cpuSeconds,
    };
  } finally {
    await running.stop();
    rmSync(dirs.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

const program = programs(build).nuvra;
if (!program.available()) throw new Error(`nuvra-shell is not built in ${build}`);
const server = await startHeavyServer();
const mode = process.env.WEBKIT_DISABLE_DMABUF_RENDERER ? 'lean' : 'default';
console.log(`${mode} mode; ${TABS} tabs of ~${MEGABYTES} MB each; ${SECONDS} s each run, a re-sort every ${SORT_SECONDS} s; ` +
  `${ROUNDS} rounds; load average at start: ${loadavg()}`);
const results = { limit: [], 'no limit': [] };
let run = 0;
for (let round = 1; round <= ROUNDS; round++) {
  const order = round % 2 ? ['limit', 'no limit'] : ['no limit', 'limit'];
  for (const name of order) {
    const r = await runOnce(server, program, ++run, name === 'limit');
    results[name].push(r);
    const uss = Object.entries(r.ussByKind).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
    console.error(`round ${round}, ${name}: longest stall ${r.longest.toFixed(0)} ms (outside the page's own work ` +
      `${r.longestForeign.toFixed(0)} ms, ${r.foreign100} over 100 ms), frames p99 ${r.frameP99.toFixed(1)} ms ` +
      `(max ${r.frameMax.toFixed(0)}, ${r.frames} frames), re-sort median ${r.sortMedian.toFixed(0)} ms (max ${r.sortMax.toFixed(0)}; the sort alone ${r.sortOnlyMedian.toFixed(0)})` +
      `${r.longtaskMax === undefined ? '' : `, longest long task ${r.longtaskMax.toFixed(0)} ms`}; ` +
      `PSS median ${r.pssMedian.toFixed(0)} MB (max ${r.pssMax.toFixed(0)}); USS MB: ${uss}; CPU s: tree ${r.cpuSeconds.tree.toFixed(1)}, ` +
      `tabs' process ${r.cpuSeconds.tabs.toFixed(1)} (its main thread ${r.cpuSeconds.tabsMain.toFixed(1)}); load ${loadavg()}`);
  }
}
server.close();
console.log(`load average at end: ${loadavg()}`);
console.log('| memory limit | longest stall (ms) | outside own work (ms) | stalls > 100 ms | frame p99 (ms) | re-sort median (ms) | PSS median / max (MB) | tab web process USS (MB) | CPU s: tree / tab process / its main thread |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const [name, list] of Object.entries(results)) {
  const m = (read, digits = 0) => median(list.map(read)).toFixed(digits);
  console.log(`| ${name} | ${m((r) => r.longest)} | ${m((r) => r.longestForeign)} | ${m((r) => r.foreign100)} | ` +
    `${m((r) => r.frameP99, 1)} | ${m((r) => r.sortMedian)} | ${m((r) => r.pssMedian)} / ${m((r) => r.pssMax)} | ${m((r) => r.ussByKind['tab web'])} | ` +
    `${m((r) => r.cpuSeconds.tree, 1)} / ${m((r) => r.cpuSeconds.tabs, 1)} / ${m((r) => r.cpuSeconds.tabsMain, 1)} |`);
}
