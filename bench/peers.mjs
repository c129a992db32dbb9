// Peer benchmark, not part of the test pass: this application, the bare GTK program
// (bench/bare_webview), WebKitGTK's MiniBrowser, surf and Chromium in app mode open the same
// ~100 KB page (script and styles) served from 127.0.0.1, in interleaved rounds, with 1 and 5 tabs.
// Printed per program (medians): start to every page loaded, PSS of the whole process tree 5 s
// after the load (and USS, which other programs on the machine do not sway), idle CPU over the
// following IDLE_SECONDS (30) seconds.
// The page tells the server when it has loaded, so every program is timed the same way. This
// application opens its first tab from the configuration and, in the 5-tab rows, the other four
// through create_tab from WebKitWebDriver (a test build), so its 5-tab start time includes that;
// Chromium's app mode and surf have no tabs, so their 5 pages are 5 windows.
// When `ip netns` works (root), the whole run goes into a network namespace with only loopback,
// since some browsers try the network on start; the script starts its own Xvfb and session bus.
// Usage: node bench/peers.mjs [BUILD_DIR]   (default build-test; ROUNDS=3, IDLE_SECONDS=30,
//        TAB_COUNTS=1,5, PROGRAMS=nuvra,bare,minibrowser,surf,chromium; BASELINE_BUILD=DIR adds
//        this application from an earlier build)
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg, measure, median, programs, startPageServer, wrapOnce } from './programs.mjs';

wrapOnce();
const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const build = path.resolve(process.argv[2] ?? path.join(root, 'build-test'));
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 30);
const TAB_COUNTS = (process.env.TAB_COUNTS ?? '1,5').split(',').map(Number);

const all = programs(build);
const only = process.env.PROGRAMS?.split(',');
const names = Object.keys(all).filter((name) => (!only || only.includes(name)) && all[name].available());
const server = await startPageServer();
console.log(`page: ${(server.size / 1024).toFixed(0)} KB; ${ROUNDS} rounds; idle over ${IDLE_SECONDS} s; ` +
  `network namespace: ${process.env.BENCH_NETNS ? 'loopback only' : 'none'}; load average at start: ${loadavg()}`);
const results = {};
let run = 0;
for (let round = 1; round <= ROUNDS; round++) {
  for (const tabs of TAB_COUNTS) {
    for (const name of names) {
      const result = await measure(server, all[name], tabs, ++run, { idleSeconds: IDLE_SECONDS });
      (results[`${name}/${tabs}`] ??= []).push(result);
      const shown = result.failed ? `${result.missing} of ${tabs} pages not loaded within 60 s` :
        `${result.startMs.toFixed(0)} ms, PSS ${result.pss.toFixed(0)} MB, USS ${result.uss.toFixed(0)} MB, ${result.idle.toFixed(2)} %, ${result.processes} processes`;
      console.error(`round ${round}, ${name}, ${tabs} tab(s): ${shown}`);
    }
  }
}
server.close();

console.log(`load average at end: ${loadavg()}`);
console.log('| program | tabs | start to loaded (ms) | PSS 5 s after (MB) | USS (MB) | idle CPU (% of one core) |');
console.log('|---|---|---|---|---|---|');
for (const tabs of TAB_COUNTS) {
  for (const name of names) {
    const ok = results[`${name}/${tabs}`].filter((r) => !r.failed);
    if (!ok.length) {
      console.log(`| ${name} | ${tabs} | failed | | | |`);
      continue;
    }
    const cell = (key, digits) => median(ok.map((r) => r[key])).toFixed(digits);
    console.log(`| ${name} | ${tabs} | ${cell('startMs', 0)} | ${cell('pss', 0)} | ${cell('uss', 0)} | ${cell('idle', 2)} |`);
  }
}
