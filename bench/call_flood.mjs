// Flood benchmark on the real application (a test build), not part of the test pass: a tab page
// from 127.0.0.1 sends bridge calls at about 52,000 per second without waiting for answers.
// Prints the UI process's memory idle and at its highest during the flood, the frames the chrome
// page paints each second, and how long a create_tab from the chrome page takes to answer.
// Usage: NUVRA_E2E_BINARY=build-test/nuvra-shell xvfb-run -a dbus-run-session -- node bench/call_flood.mjs
//        (FLOOD_SECONDS=30)
import { readFileSync } from 'node:fs';
import { startFixtureServer } from '../tests/e2e/fixture-server.js';
import { startApp, configToml, invoke, until, waitInPage } from '../tests/e2e/harness.js';
import { descendants, memoryKb } from '../tests/e2e/process-tree.js';

const FLOOD_SECONDS = Number(process.env.FLOOD_SECONDS ?? 30);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (kb) => (kb / 1024).toFixed(1);

// Resident memory of one process, in kB.
function rssKb(pid) {
  try {
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0; // gone meanwhile
  }
}
// The chrome page counts its painted frames; read as frames since the last read.
const COUNT_FRAMES = `window.__frames = 0; const tick = () => { window.__frames++; requestAnimationFrame(tick); }; requestAnimationFrame(tick);`;
const TAKE_FRAMES = 'const n = window.__frames; window.__frames = 0; return n;';

async function createTabMs(driver, url) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const start = performance.now();
     window.__ipc__.invoke('create_tab', { url: arguments[0] }).then(
       () => done(performance.now() - start), (error) => done(-1));`,
    url,
  );
}

const fixtures = await startFixtureServer();
const app = await startApp({ configToml: configToml({ homeUrl: fixtures.url('/light') }) });
try {
  const { driver } = app;
  const ui = app.child.pid;
  await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  await until(async () => (await invoke(driver, 'list_tabs')).value[0]?.loading === false);
  await driver.executeScript(COUNT_FRAMES);
  await pause(3000);
  const idle = { rss: rssKb(ui), pss: memoryKb([ui]).pss, tree: memoryKb([ui, ...descendants(ui)]).pss };
  const idleFrames = (await driver.executeScript(TAKE_FRAMES)) / 3;
  const idleCreate = [];
  for (let i = 0; i < 5; i++) idleCreate.push(await createTabMs(driver, fixtures.url('/light?idle')));
  console.log(`idle: UI process RSS ${mb(idle.rss)} MB, PSS ${mb(idle.pss)} MB; tree PSS ${mb(idle.tree)} MB; ` +
    `chrome ${idleFrames.toFixed(0)} frames/s; create_tab median ${median(idleCreate).toFixed(1)} ms`);

  // The flood runs in a new tab, which becomes the active one.
  await invoke(driver, 'create_tab', { url: fixtures.url(`/hostile/call-flood?seconds=${FLOOD_SECONDS}`) });
  await driver.executeScript(TAKE_FRAMES);
  const peak = { rss: 0, pss: 0, tree: 0 };
  const frames = [];
  const creates = [];
  const end = Date.now() + FLOOD_SECONDS * 1000;
  while (Date.now() < end) {
    await pause(1000);
    frames.push(await driver.executeScript(TAKE_FRAMES));
    peak.rss = Math.max(peak.rss, rssKb(ui));
    peak.pss = Math.max(peak.pss, memoryKb([ui]).pss);
    peak.tree = Math.max(peak.tree, memoryKb([ui, ...descendants(ui)]).pss);
    if (frames.length % 3 === 0) creates.push(await createTabMs(driver, fixtures.url(`/light?during=${frames.length}`)));
  }
  console.log(`during the flood: UI process RSS peak ${mb(peak.rss)} MB (+${mb(peak.rss - idle.rss)}), ` +
    `PSS peak ${mb(peak.pss)} MB (+${mb(peak.pss - idle.pss)}); tree PSS peak ${mb(peak.tree)} MB (+${mb(peak.tree - idle.tree)})`);
  console.log(`chrome frames/s during the flood: min ${Math.min(...frames)}, median ${median(frames)}; ` +
    `seconds without a frame: ${frames.filter((n) => n === 0).length}`);
  console.log(`create_tab from the chrome during the flood: median ${median(creates).toFixed(1)} ms, ` +
    `max ${Math.max(...creates).toFixed(1)} ms over ${creates.length} (a failure counts as -1)`);
  // The page reports once its calls are settled and its listeners counted.
  const report = await until(() => fixtures.report('call-flood'), { timeout: 120000, what: 'the flood page' }).catch(() => undefined);
  if (!report) {
    console.log('the flood page never reported: its calls were still unanswered two minutes later');
  } else {
    console.log(`flood: ${report.sent} calls sent in ${FLOOD_SECONDS} s (${(report.sent / FLOOD_SECONDS).toFixed(0)}/s), ` +
      `${report.answered} answered, refused: ${JSON.stringify(report.errors)}`);
    console.log(`listeners: ${report.listening} admitted, then "${report.refused}"; one emit to them took ${report.emitMs.toFixed(1)} ms`);
  }
} finally {
  await app.stop();
  await fixtures.close();
}
