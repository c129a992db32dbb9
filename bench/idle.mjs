// Idle benchmark, not part of the test pass: idle CPU of this application and of the bare GTK
// program (bench/bare_webview: a chrome view and plain tab views) with 1 and 10 tabs on the same
// local page, in interleaved rounds; prints the medians, the points above the bare program and
// the ratio, with each kind of process's share (UI process, web processes, network process).
// Also the wake-ups per second of each kind of process, and the PSS (and USS) at the start of
// the window, with their ratios. Same surroundings as bench/peers.mjs.
// Usage: node bench/idle.mjs [BUILD_DIR]   (default build-test; ROUNDS=3, IDLE_SECONDS=30,
//        TAB_COUNTS=1,10, SETTLE_SECONDS=5: from the load to the window, and to the PSS reading;
//        the start-up update check runs 5 s after start, so a window from 5 s holds its end)
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg, measure, median, programs, startPageServer, wrapOnce } from './programs.mjs';

wrapOnce();
const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const build = path.resolve(process.argv[2] ?? path.join(root, 'build-test'));
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 30);
const TAB_COUNTS = (process.env.TAB_COUNTS ?? '1,10').split(',').map(Number);
const SETTLE_SECONDS = Number(process.env.SETTLE_SECONDS ?? 5);
const NAMES = ['nuvra', 'bare'];

const all = programs(build);
for (const name of NAMES)
  if (!all[name].available()) throw new Error(`${name} is not built in ${build} (cmake --build ${build} --target nuvra-shell bare_webview)`);
const server = await startPageServer();
console.log(`${ROUNDS} rounds; idle over ${IDLE_SECONDS} s from ${SETTLE_SECONDS} s after the load; load average at start: ${loadavg()}`);
const results = {};
let run = 0;
for (let round = 1; round <= ROUNDS; round++) {
  for (const tabs of TAB_COUNTS) {
    for (const name of NAMES) {
      const result = await measure(server, all[name], tabs, ++run, { idleSeconds: IDLE_SECONDS, settleSeconds: SETTLE_SECONDS });
      if (result.failed) throw new Error(`${name} with ${tabs} tabs: ${result.missing} pages did not load`);
      (results[`${name}/${tabs}`] ??= []).push(result);
      const parts = Object.entries(result.byKind).map(([kind, v]) => `${kind} ${v.toFixed(2)}`).join(', ');
      console.error(`round ${round}, ${name}, ${tabs} tab(s): ${result.idle.toFixed(2)} % (${parts}), PSS ${result.pss.toFixed(0)} MB, USS ${result.uss.toFixed(0)} MB (${Object.entries(result.ussByKind).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ')}), ${result.processes} processes`);
    }
  }
}
server.close();
console.log(`load average at end: ${loadavg()}`);
const med = (name, tabs, read) => median(results[`${name}/${tabs}`].map(read));
for (const tabs of TAB_COUNTS) {
  const ours = med('nuvra', tabs, (r) => r.idle);
  const bare = med('bare', tabs, (r) => r.idle);
  const kinds = [...new Set(results[`nuvra/${tabs}`].flatMap((r) => Object.keys(r.byKind)))];
  const split = kinds.map((k) => `${k} ${med('nuvra', tabs, (r) => r.byKind[k] ?? 0).toFixed(2)}`).join(', ');
  console.log(`idle CPU, ${tabs} tab(s): nuvra ${ours.toFixed(2)} % (${split}), bare ${bare.toFixed(2)} %; ` +
    `${(ours - bare).toFixed(2)} points above, ratio ${(ours / bare).toFixed(2)}`);
  const wakeups = (name) => {
    const kinds = [...new Set(results[`${name}/${tabs}`].flatMap((r) => Object.keys(r.wakeupsByKind)))].sort();
    return kinds.map((k) => `${k} ${med(name, tabs, (r) => r.wakeupsByKind[k] ?? 0).toFixed(1)}`).join(', ');
  };
  console.log(`wake-ups per second, ${tabs} tab(s): nuvra ${wakeups('nuvra')}; bare ${wakeups('bare')}`);
  const pssOurs = med('nuvra', tabs, (r) => r.pss);
  const pssBare = med('bare', tabs, (r) => r.pss);
  const ussOurs = med('nuvra', tabs, (r) => r.uss);
  const ussBare = med('bare', tabs, (r) => r.uss);
  console.log(`PSS, ${tabs} tab(s): nuvra ${pssOurs.toFixed(0)} MB, bare ${pssBare.toFixed(0)} MB, ratio ${(pssOurs / pssBare).toFixed(3)}; ` +
    `USS ${ussOurs.toFixed(0)} MB vs ${ussBare.toFixed(0)} MB, ratio ${(ussOurs / ussBare).toFixed(3)}`);
}
