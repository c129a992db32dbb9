import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startFixtureServer } from './fixture-server.js';
import {
  startApp, configToml, invoke, recordEvents, recorded, resizeContent, until, waitInPage, mainWindow, test,
} from './harness.js';

let fixtures;
before(async () => {
  fixtures = await startFixtureServer();
});
after(() => fixtures.close());

test('a tab page that calls window.close() closes its tab as the close button does', async (t) => {
  const app = await startApp({ configToml: configToml({ homeUrl: fixtures.url('/light') }) });
  t.after(() => app.stop());
  const { driver } = app;
  await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  const [home] = (await invoke(driver, 'list_tabs')).value;
  await recordEvents(driver);

  const closing = (await invoke(driver, 'create_tab', { url: fixtures.url('/closes') })).value;
  await until(async () => (await invoke(driver, 'list_tabs')).value.length === 1, { what: 'the tab to close' });
  const events = (await recorded(driver)).filter(([name]) => name !== 'tab:updated' && name !== 'chrome:theme-changed');
  assert.deepEqual(
    events.map(([name, payload]) => [name, typeof payload === 'string' ? payload : payload.id]),
    [['tab:created', closing.id], ['tab:closed', closing.id], ['tab:activated', home.id]],
  );
  const [left] = (await invoke(driver, 'list_tabs')).value;
  assert.equal(left.id, home.id);
  assert.equal(left.active, true);
  assert.deepEqual(await invoke(driver, 'reload_tab'), { ok: true, value: null });
  // The strip drew what the events said.
  await until(
    async () => (await driver.executeScript('return document.querySelectorAll(".tab-item").length')) === 1,
    { what: 'the strip with one tab' },
  );
});

test('a hidden tab activated after a resize has the new size from its first frame', async (t) => {
  const app = await startApp({ configToml: configToml({ homeUrl: fixtures.url('/probe?name=hidden') }) });
  t.after(() => app.stop());
  const { driver } = app;
  await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  await until(() => fixtures.report('hidden'), { what: 'the first tab' });
  const [first] = (await invoke(driver, 'list_tabs')).value;
  await invoke(driver, 'create_tab', { url: fixtures.url('/probe?name=front') });
  await until(() => fixtures.report('hidden')?.visibility === 'hidden', { what: 'the first tab hidden' });

  resizeContent(await mainWindow(driver), 900, 500);
  await until(() => fixtures.report('front')?.width === 900, { what: 'the active tab resized' });
  const seenBefore = fixtures.reports('hidden').length;
  await invoke(driver, 'activate_tab', { tabId: first.id });
  await until(() => fixtures.reports('hidden').length >= seenBefore + 2, { what: 'the shown tab to report' });
  const shown = fixtures.reports('hidden').slice(seenBefore).filter((r) => r.visibility === 'visible');
  assert.ok(shown.length > 0, 'the tab reported itself visible');
  assert.deepEqual(shown.map((r) => [r.width, r.height]), shown.map(() => [900, 500 - 87]));
});

test('a tab whose web process crashes loads its page again by itself', async (t) => {
  const app = await startApp({ configToml: configToml({ homeUrl: fixtures.url('/probe?name=crash') }) });
  t.after(() => app.stop());
  await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  await until(() => fixtures.report('crash'), { what: 'the tab page' });
  const loadsBefore = fixtures.reports('crash').length;
  // The first tab's web process starts before the chrome's, whose page loads once the tab has
  // started. The driver's session ends with it.
  const webProcesses = execFileSync('pgrep', ['-P', String(app.child.pid), 'WebKitWebProces'], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map(Number);
  process.kill(Math.min(...webProcesses), 'SIGKILL');
  await until(() => fixtures.reports('crash').length > loadsBefore, { what: 'the page loaded again' });
  assert.equal(app.child.exitCode, null);
  assert.equal(app.stderr(), '');
});

test('after a crash the tabs come back in one web process again, each with its history as it was', async (t) => {
  const names = ['shared-0', 'shared-1', 'shared-2', 'shared-3'];
  const app = await startApp({ configToml: configToml({ homeUrl: fixtures.url(`/probe?name=${names[0]}`) }) });
  t.after(() => app.stop());
  await waitInPage(app.driver, 'return !!window.__ipc__ && document.readyState === "complete"');
  for (const name of names.slice(1)) await invoke(app.driver, 'create_tab', { url: fixtures.url(`/probe?name=${name}`) });
  await until(() => names.every((name) => fixtures.report(name)), { what: 'every tab loaded' });
  const webProcesses = () =>
    execFileSync('pgrep', ['-P', String(app.child.pid), 'WebKitWebProces'], { encoding: 'utf8' }).trim().split('\n').map(Number);
  assert.equal(webProcesses().length, 2, 'one for the chrome, one for the tabs');

  const loadsBefore = names.map((name) => fixtures.reports(name).length);
  process.kill(Math.min(...webProcesses()), 'SIGKILL'); // the tabs', started first (the driver's session ends with it)
  await until(() => names.every((name, i) => fixtures.reports(name).length > loadsBefore[i]), { what: 'every tab loaded again' });
  assert.equal(webProcesses().length, 2, 'the tabs share one process again');
  assert.deepEqual(names.map((name) => fixtures.report(name).history), [1, 1, 1, 1], 'no history entry added');
  assert.equal(app.child.exitCode, null);
  assert.equal(app.stderr(), '');
});
