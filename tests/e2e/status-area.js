// A private session bus with a stand-in desktop status area on it (status_area.py), for the
// tray tests: the application registers its StatusNotifierItem there and the test acts as the
// panel would, through real D-Bus calls.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { until, withLimit } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
// Debian's own interpreter: the one that sees python3-gi.
const PYTHON = '/usr/bin/python3';

function lines(stream, onLine) {
  createInterface({ input: stream }).on('line', onLine);
}

// A session bus of its own; resolves once it listens.
export function startBus() {
  return new Promise((resolve, reject) => {
    const config = `--config-file=${path.join(here, 'private-bus.conf')}`;
    const daemon = spawn('dbus-daemon', [config, '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    daemon.on('error', reject);
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    lines(daemon.stdout, (address) =>
      resolve({
        address: address.trim(),
        stop() {
          daemon.kill();
        },
      }),
    );
  });
}

// The status area on the given bus: records registrations and answers requests in order.
// With host: false, a watcher with no panel registered that would show the icons.
export function startStatusArea(busAddress, { host = true } = {}) {
  const child = spawn(PYTHON, [path.join(here, 'status_area.py')], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress, STATUS_AREA_HOST: host ? '1' : '0' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const events = [];
  const pending = [];
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  lines(child.stdout, (line) => {
    const message = JSON.parse(line);
    if (message.event) events.push(message);
    else pending.shift()(message);
  });
  // Answers come in the order of the requests; one that does not come in time fails the
  // request by name, and its late answer still takes its place in the queue.
  const request = (command, { timeout = 30000 } = {}) =>
    withLimit(
      new Promise((resolve, reject) => {
        pending.push((message) => (message.error ? reject(new Error(message.error)) : resolve(message.reply)));
        child.stdin.write(`${JSON.stringify(command)}\n`);
      }),
      timeout,
      () => `the status area did not answer ${JSON.stringify(command)} within ${timeout} ms\n${errors}`,
    );
  return {
    events,
    errors: () => errors,
    registrations: () => events.filter((e) => e.event === 'registered'),
    properties: () => request({ cmd: 'properties' }),
    layout: () => request({ cmd: 'layout' }),
    // The panel's pointer actions on the icon: Activate, SecondaryActivate, ContextMenu (x, y).
    point: (method, x = 10, y = 10) => request({ cmd: 'call', method, signature: '(ii)', args: [x, y] }),
    scroll: (delta) => request({ cmd: 'call', method: 'Scroll', signature: '(is)', args: [delta, 'vertical'] }),
    // A menu event as the panel sends it when the user picks an item.
    menuEvent: (id, event = 'clicked') => request({ cmd: 'event', id, event }),
    // A panel showing the icons registers with the watcher, or goes; announced by the watcher's
    // 'signal', or by PropertiesChanged with the value ('properties') or naming it ('invalidated').
    setHost: (registered, announce = 'signal') => request({ cmd: 'host', registered, announce }),
    // Once the application has had the watcher's answers to its registration and to whether a
    // panel shows the icons: a call of ours to it travels the bus after them.
    async answered() {
      await until(() => events.some((e) => e.event === 'read' && e.property === 'IsStatusNotifierHostRegistered'), {
        what: 'the application to ask whether a panel shows the icon',
      });
      await request({ cmd: 'properties' });
    },
    // Many picks of one item in a single EventGroup call, as any program on the bus may send.
    menuEvents: (id, count, event = 'clicked') => request({ cmd: 'events', id, count, event }),
    // What a panel asks before it shows an item's submenu; answers whether the layout changed.
    aboutToShow: (id) => request({ cmd: 'aboutToShow', id }),
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}
