// Soak benchmark on the real application (a test build), not part of the test pass: CYCLES
// (default 1000) cycles of create_tab / navigate / close_tab, each followed by a theme flip of the
// active page, with the PSS of the whole process tree (and each process's USS) every 100 cycles,
// the PSS slope after the first 100 and the same slope of the application's own process (its
// USS), and one more sample SETTLE_SECONDS (30) after the last cycle. Ends with the check that
// the tab registry, the views and the chrome's strip agree, that the chrome page holds as many
// elements as before the first cycle, and that standard error stayed empty.
// Usage: NUVRA_E2E_BINARY=build-test/nuvra-shell xvfb-run -a dbus-run-session -- node bench/soak.mjs
import { soak } from '../tests/e2e/soak.js';

const CYCLES = Number(process.env.CYCLES ?? 1000);
const EVERY = Number(process.env.SAMPLE_EVERY ?? 100);
const SETTLE_SECONDS = Number(process.env.SETTLE_SECONDS ?? 30);

const samples = [];
const started = Date.now();
const end = await soak({
  cycles: CYCLES,
  sampleEvery: EVERY,
  settleSeconds: SETTLE_SECONDS,
  onSample: (s) => {
    if (!s.settled) samples.push(s);
    const seconds = ((Date.now() - started) / 1000).toFixed(0);
    const split = s.ussKb.map(([name, kb]) => `${name} ${(kb / 1024).toFixed(0)}`).join(', ');
    console.log(`${s.settled ? `${SETTLE_SECONDS} s later` : `cycle ${String(s.cycle).padStart(5)}`}: PSS ${(s.pssKb / 1024).toFixed(1)} MB; USS MB: ${split} (${seconds} s)`);
  },
});

// Least-squares slope of kB over the samples from cycle EVERY on, in kB per 100 cycles.
const settled = samples.filter((s) => s.cycle >= EVERY);
function slope(kb) {
  const n = settled.length;
  const mx = settled.reduce((a, s) => a + s.cycle, 0) / n;
  const my = settled.reduce((a, s) => a + kb(s), 0) / n;
  const sxy = settled.reduce((a, s) => a + (s.cycle - mx) * (kb(s) - my), 0);
  const sxx = settled.reduce((a, s) => a + (s.cycle - mx) ** 2, 0);
  return ((100 * sxy) / sxx).toFixed(1);
}
if (settled.length >= 2) {
  console.log(`PSS slope after cycle ${EVERY}: ${slope((s) => s.pssKb)} kB per 100 cycles`);
  // The first process sampled is the application itself.
  console.log(`application USS slope after cycle ${EVERY}: ${slope((s) => s.ussKb[0][1])} kB per 100 cycles`);
}
const agree =
  JSON.stringify(end.registry) === JSON.stringify([end.base]) &&
  JSON.stringify(end.strip) === JSON.stringify(end.registry) &&
  end.views === end.registry.length &&
  end.elements === end.elementsBefore;
console.log(
  `registry ${end.registry.length}, strip ${end.strip.length}, views ${end.views}, chrome elements ${end.elementsBefore} -> ${end.elements}: ${agree ? 'agree' : 'DISAGREE'}`,
);
console.log(`standard error: ${end.stderr === '' ? 'empty' : JSON.stringify(end.stderr)}`);
process.exitCode = agree && end.stderr === '' ? 0 : 1;
