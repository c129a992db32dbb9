// Hostile tab pages against the real application: deep messages, secret theft, schemes that
// must never open, window floods and a cross-origin frame.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startFixtureServer } from './fixture-server.js';
import { invoke, until, x11WindowsNamed, test } from './harness.js';
import { clickTab, listTabs, pause, untilActiveTabShows, withTabPage } from './tab-page.js';

let fixtures;
before(async () => {
  fixtures = await startFixtureServer();
});
after(() => fixtures.close());

const TOO_DEEP = { ok: false, error: 'IPC message nested too deeply' };

// A tab page's call is answered, or refused by the access check under the name it was sent with.
function assertAnsweredAsSent(answer, command) {
  if (answer.ok) assert.equal(typeof answer.value, 'number', JSON.stringify(answer));
  else assert.equal(answer.error, `Command ${command} not allowed by ACL`);
}

test('a message nested a million levels deep is refused and the application keeps answering', async () => {
  await withTabPage(fixtures, '/hostile/deep', async (app) => {
    const report = await until(() => fixtures.report('deep'), { timeout: 30000, what: 'the deep page' });
    assert.equal(report.stolen, false, 'the page read the view secret');
    assert.deepEqual(report.raw, TOO_DEEP);
    assert.deepEqual(report.bridge, TOO_DEEP);
    // Not text at all: the engine does not deliver it (no answer), or the bridge refuses it.
    assert.ok(!report.object.ok || JSON.parse(report.object.value).ok === false, JSON.stringify(report.object));
    assertAnsweredAsSent(report.after, 'event:listen');

    // The same from the chrome page, whose own commands are all admitted.
    const chrome = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      let deep = [];
      for (let i = 0; i < 1000; i++) deep = [deep];
      window.__ipc__.invoke('list_tabs', { deep }).then(() => done('answered'), (error) => done(error));`);
    assert.equal(chrome, TOO_DEEP.error);
    assert.equal(app.child.exitCode, null, 'still running');
    assert.equal((await listTabs(app.driver)).length, 1);
  });
});

test('a page that replaces the built-ins neither reads the view secret nor changes the call', async () => {
  await withTabPage(fixtures, '/hostile/secret', async () => {
    const report = await until(() => fixtures.report('secret'), { what: 'the secret page' });
    assert.deepEqual(report.leaks, []);
    assert.equal(report.sourceHasSecret, false);
    assertAnsweredAsSent(report.answer, 'event:listen');
  });
});

test('a new window opens a tab only for http and https; every other scheme changes nothing', async () => {
  const cases = [
    ['file', 'file:///etc/passwd', false],
    ['data', 'data:text/html,<h1>data</h1>', false],
    ['javascript', 'javascript:document.title="js"', false],
    ['app', 'app://localhost/index.html', false],
    ['about', 'about:blank', false],
    ['blob', 'blob:', false],
    ['empty', '', false],
    ['http', fixtures.url('/light?scheme=http'), true],
    ['https', 'https://127.0.0.1:9/', true],
  ];
  const query = cases.map(([, url]) => `url=${encodeURIComponent(url)}`).join('&');
  await withTabPage(fixtures, `/hostile/open?${query}`, async ({ driver }) => {
    await untilActiveTabShows(driver, 'Abre esquema');
    const [opener] = await listTabs(driver);
    for (const [k, [name, url, opens]] of cases.entries()) {
      const before = await listTabs(driver);
      clickTab();
      await until(() => fixtures.report(`open-${k}`), { what: `the click for ${name}` });
      if (opens) {
        const tabs = await until(async () => {
          const list = await listTabs(driver);
          return list.length === before.length + 1 && list;
        }, { what: `a tab for ${name}` });
        assert.equal(tabs.at(-1).url, url, name);
        assert.equal(tabs.at(-1).active, true, name);
        await invoke(driver, 'activate_tab', { tabId: opener.id });
        await pause(300); // the opener is shown again
      } else {
        await pause(300);
        assert.deepEqual(await listTabs(driver), before, `${name}: nothing changes`);
      }
      assert.equal(x11WindowsNamed('Nuvra - ERP').length, 1, `${name}: no native window`);
    }
  });
});

test('one click that asks for 200 windows gets one tab; windows asked without a click get none', async () => {
  await withTabPage(fixtures, '/hostile/flood', async ({ driver }) => {
    await untilActiveTabShows(driver, 'Enxurrada');
    await pause(600); // the timer's requests have come and gone
    assert.equal((await listTabs(driver)).length, 1);

    clickTab();
    await until(async () => (await listTabs(driver)).length === 2, { what: 'the one tab of the click' });
    await pause(1000);
    const tabs = await listTabs(driver);
    assert.equal(tabs.length, 2);
    assert.match(tabs[1].url, /\/light\?flood=0$/);
  });
});

test('a cross-origin frame can neither use the bridge nor open local files or a flood of tabs', async () => {
  await withTabPage(fixtures, '/hostile/frame', async ({ driver }) => {
    const report = await until(() => fixtures.report('framed'), { what: 'the framed page' });
    assert.equal(report.parentBridge, 'refused');
    assert.match(String(report.answer), /Command create_tab not allowed by ACL/);

    const before = await listTabs(driver);
    clickTab();
    await pause(1000);
    // Its click asked for a local file first: that one request of the click was refused.
    assert.deepEqual(await listTabs(driver), before);
  });
});

test('Back and Forward use the engine history, which a page cannot replace', async () => {
  await withTabPage(fixtures, '/hostile/history?step=1', async ({ driver }) => {
    await untilActiveTabShows(driver, 'Histórico 2');
    assert.deepEqual(await invoke(driver, 'go_back'), { ok: true, value: null });
    await untilActiveTabShows(driver, 'Histórico 1');
    assert.deepEqual(await invoke(driver, 'go_forward'), { ok: true, value: null });
    await untilActiveTabShows(driver, 'Histórico 2');
    assert.match((await listTabs(driver))[0].url, /step=2$/);
  });
});
