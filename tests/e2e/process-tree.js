// A process and its descendants as /proc shows them: CPU time and proportional memory (PSS).
import { readFileSync, readdirSync } from 'node:fs';

export const TICKS_PER_SECOND = 100;

// The fields of a process's stat line after its name (which may hold spaces and parentheses).
function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// utime + stime from a process's stat fields, its ended threads included, in clock ticks.
const ticksIn = (fields) => Number(fields[11]) + Number(fields[12]);

export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(statFields(entry)[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

// utime + stime of the processes, in clock ticks.
export function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      total += ticksIn(statFields(pid));
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// CPU time of each process with every thread it ever had, those that have ended included (the
// engine's collector threads come and go within seconds), in nanoseconds at clock-tick
// resolution: a Map from "pid/start/all" to the time, for cpuNsBetween as threadTimes is.
export function processTimes(pids) {
  const times = new Map();
  for (const pid of pids) {
    try {
      const fields = statFields(pid);
      times.set(`${pid}/${fields[19]}/all`, (ticksIn(fields) * 1e9) / TICKS_PER_SECOND);
    } catch {
      // gone meanwhile
    }
  }
  return times;
}

// Time each thread of the processes has run, in nanoseconds, from the scheduler's own
// accounting (finer than clock ticks): a Map from "pid/start/tid" to the time. With `runs`, the
// number of times each thread was put on a processor instead: its wake-ups, near enough.
export function threadTimes(pids, { runs = false } = {}) {
  const field = runs ? 2 : 0;
  const times = new Map();
  for (const pid of pids) {
    let tasks = [];
    let started;
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
      started = processStart(pid);
    } catch {
      continue; // gone meanwhile
    }
    for (const task of tasks) {
      try {
        // The process's start time tells a process from a later one given the same id.
        times.set(`${pid}/${started}/${task}`, Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[field]));
      } catch {
        // ended meanwhile
      }
    }
  }
  return times;
}

// Start time of a process in clock ticks since boot (field 22 of its stat line).
function processStart(pid) {
  return statFields(pid)[19];
}

// CPU time (or runs) between two threadTimes or two processTimes readings, in nanoseconds, by
// process id. Of threadTimes, a thread that ended in between is not counted; one that started in
// between counts from its start. A process that ended in between is not counted either, nor
// whatever process got its id afterwards.
export function cpuNsBetween(before, after) {
  const known = new Set([...before.keys()].map((key) => key.split('/').slice(0, 2).join('/')));
  const byPid = new Map();
  for (const [key, time] of after) {
    const [pid, started] = key.split('/');
    if (!known.has(`${pid}/${started}`)) continue;
    byPid.set(Number(pid), (byPid.get(Number(pid)) ?? 0) + time - (before.get(key) ?? 0));
  }
  return byPid;
}

// Memory of the processes from smaps_rollup, in kB: PSS and USS (private pages only, which
// other programs on the machine using the same libraries do not change).
export function memoryKb(pids) {
  let pss = 0;
  let uss = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      pss += field('Pss');
      uss += field('Private_Clean') + field('Private_Dirty');
    } catch {
      // gone meanwhile
    }
  }
  return { pss, uss };
}
