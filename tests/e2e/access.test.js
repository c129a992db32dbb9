// Command access on the real executable: what a tab page may call from 127.0.0.1 (a granted
// loopback pattern) and from 127.0.0.2 (a loopback address no pattern names), and the chrome.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startFixtureServer } from './fixture-server.js';
import { startApp, configToml, invoke, until, waitInPage, test } from './harness.js';

let granted;
let ungranted;
before(async () => {
  granted = await startFixtureServer();
  ungranted = await startFixtureServer({ host: '127.0.0.2' });
});
after(async () => {
  await granted.close();
  await ungranted.close();
});

// Core default set first, then what only the chrome window holds, then the own commands.
const CALLS = [
  ['event:listen', { event: 'tab:created', handler: 1 }],
  ['app:version', {}],
  ['path:join', { paths: ['/a', 'b'] }],
  ['window:is_maximized', {}],
  ['window:internal_toggle_maximize', {}],
  ['webview:size', {}],
  ['menu:new', {}],
  ['updater:check', {}],
  ['process:exit', { code: 3 }],
  ['window:start_dragging', {}],
  ['window:close', {}],
  ['opener:open_url', { url: 'https://www.example.invalid/' }],
  ['set_app_theme', { theme: 'dark' }],
  ['reload_tab', {}],
  ['quit_app', {}],
];
const CORE = 7;
const callsPage = (server, name) =>
  server.url(`/calls?name=${name}&calls=${encodeURIComponent(JSON.stringify(CALLS))}`);
const refusal = (cmd) => ({ cmd, ok: false, value: `Command ${cmd} not allowed by ACL` });

test('a tab page on 127.0.0.1 gets the core set; on 127.0.0.2 it gets nothing', async (t) => {
  const app = await startApp({ configToml: configToml({ homeUrl: callsPage(granted, 'granted') }) });
  t.after(() => app.stop());
  const { driver } = app;
  await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');

  const { results } = await until(() => granted.report('granted'), { what: 'the granted page’s calls' });
  assert.deepEqual(results.map((r) => r.cmd), CALLS.map(([cmd]) => cmd));
  for (const result of results.slice(0, CORE - 1))
    assert.equal(result.ok, true, JSON.stringify(result));
  assert.equal(results[1].value, '0.1.2');
  assert.equal(results[2].value, '/a/b');
  assert.deepEqual(results[6], { cmd: 'menu:new', ok: false, value: 'Command menu:new is not supported by this build' });
  for (const result of results.slice(CORE)) assert.deepEqual(result, refusal(result.cmd));

  const created = await invoke(driver, 'create_tab', { url: callsPage(ungranted, 'ungranted') });
  assert.ok(created.ok, JSON.stringify(created));
  const other = await until(() => ungranted.report('ungranted'), { what: 'the ungranted page’s calls' });
  assert.deepEqual(other.results, CALLS.map(([cmd]) => refusal(cmd)));

  // Nothing a refused call asked for happened: the app still runs with both tabs.
  const tabs = (await invoke(driver, 'list_tabs')).value;
  assert.equal(tabs.length, 2);
});

test('the chrome page may call the framework commands it is granted and the own commands', async (t) => {
  const app = await startApp({ configToml: configToml({ homeUrl: granted.url('/light') }) });
  t.after(() => app.stop());
  const { driver } = app;
  await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');

  assert.deepEqual(await invoke(driver, 'app:name'), { ok: true, value: 'Nuvra - ERP' });
  assert.deepEqual(await invoke(driver, 'window:title'), { ok: true, value: 'Nuvra - ERP' });
  assert.deepEqual(await invoke(driver, 'window:is_visible'), { ok: true, value: true });
  const monitors = await invoke(driver, 'window:available_monitors');
  assert.ok(monitors.ok && monitors.value.length >= 1, JSON.stringify(monitors));
  assert.deepEqual(await invoke(driver, 'window:activity_name'), {
    ok: false,
    error: 'Command window:activity_name has no meaning on Linux: windows have no activity',
  });
  assert.deepEqual(await invoke(driver, 'opener:open_url', { url: 'file:///etc/passwd' }), {
    ok: false,
    error: 'Not allowed to open url file:///etc/passwd',
  });
  assert.deepEqual(await invoke(driver, 'window:set_title', { title: 'x' }), {
    ok: false,
    error: 'Command window:set_title not allowed by ACL',
  });
  assert.equal((await invoke(driver, 'get_app_config')).ok, true);
});
