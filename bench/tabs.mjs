// Tab benchmarks on the real application (a test build), not part of the test pass:
// - median time from a create_tab command to its "tab:created" event in the chrome page;
// - idle CPU of the application (its own process and its engine processes) with 1 and 10 tabs.
// Usage: NUVRA_E2E_BINARY=build-test/nuvra-shell xvfb-run -a dbus-run-session -- node bench/tabs.mjs
import { startFixtureServer } from '../tests/e2e/fixture-server.js';
import { startApp, configToml, invoke, until, waitInPage } from '../tests/e2e/harness.js';
import { TICKS_PER_SECOND, cpuTicks, descendants } from '../tests/e2e/process-tree.js';

const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 30);
const CREATES = Number(process.env.CREATES ?? 20);

async function idleCpuPercent(app) {
  const pids = descendants(app.child.pid);
  const start = cpuTicks(pids);
  await new Promise((r) => setTimeout(r, IDLE_SECONDS * 1000));
  const used = (cpuTicks(pids) - start) / TICKS_PER_SECOND;
  return (100 * used) / IDLE_SECONDS;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const fixtures = await startFixtureServer();
const app = await startApp({ configToml: configToml({ homeUrl: fixtures.url('/light') }) });
try {
  const { driver } = app;
  await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  await until(async () => (await invoke(driver, 'list_tabs')).value[0]?.loading === false);
  await new Promise((r) => setTimeout(r, 2000));
  console.log(`idle CPU, 1 tab: ${(await idleCpuPercent(app)).toFixed(3)} % of one core over ${IDLE_SECONDS} s`);

  const times = [];
  for (let i = 0; i < CREATES; i++) {
    const ms = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__ipc__;
       let start;
       ipc.invoke('event:listen', { event: 'tab:created', handler: ipc.transformCallback((m) => {
         done(performance.now() - start);
         ipc.invoke('event:unlisten', { event: 'tab:created', eventId: m.id });
       }) }).then(() => { start = performance.now(); return ipc.invoke('create_tab', { url: arguments[0] }); });`,
      fixtures.url('/light'),
    );
    times.push(ms);
  }
  console.log(`create_tab -> tab:created: median ${median(times).toFixed(1)} ms over ${CREATES} tabs`);

  const tabs = (await invoke(driver, 'list_tabs')).value;
  for (const tab of tabs.slice(10)) await invoke(driver, 'close_tab', { tabId: tab.id });
  await until(async () => (await invoke(driver, 'list_tabs')).value.every((t) => !t.loading));
  await new Promise((r) => setTimeout(r, 2000));
  const count = (await invoke(driver, 'list_tabs')).value.length;
  console.log(`idle CPU, ${count} tabs: ${(await idleCpuPercent(app)).toFixed(3)} % of one core over ${IDLE_SECONDS} s`);
} finally {
  await app.stop();
  await fixtures.close();
}
