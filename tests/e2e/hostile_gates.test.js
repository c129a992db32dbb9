// Hostile tab pages against what a page may load, open and send: downloads, navigations out of
// the web, forged chrome events, the opener, floods of calls, developer tools, unsendable calls.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { startFixtureServer } from './fixture-server.js';
import { invoke, until, x11WindowsNamed, test } from './harness.js';
import { descendants } from './process-tree.js';
import { clickTab, listTabs, pause, untilActiveTabShows, withTabPage } from './tab-page.js';

let fixtures;
before(async () => {
  fixtures = await startFixtureServer();
});
after(() => fixtures.close());

// Every file under the folder, as paths relative to it.
function filesUnder(folder) {
  const found = [];
  const walk = (dir) => {
    let entries = [];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else found.push(path.relative(folder, full));
    }
  };
  walk(folder);
  return found.sort();
}

test('downloads go only into ~/Downloads under plain unique names, one per click, never partly', async () => {
  const clicks = ['relatório.pdf', 'relatório.pdf', '../.bash_profile', 'cortado.bin|&cut=1&size=2000000'];
  const query = clicks.map((name) => `click=${encodeURIComponent(name)}`).join('&');
  await withTabPage(fixtures, `/hostile/downloads?${query}`, async ({ driver, dirs }) => {
    const home = dirs.HOME;
    const downloads = path.join(home, 'Downloads');
    await untilActiveTabShows(driver, 'Downloads');
    await until(() => fixtures.report('downloads-unasked'), { what: 'the downloads nobody asked for' });
    await pause(1500); // the 55 responses have come and been cancelled
    assert.deepEqual(filesUnder(home), [], 'downloads without a click leave nothing in the home folder');

    const expected = [['relatório.pdf'], ['relatório (1).pdf'], ['bash_profile'], []];
    let saved = [];
    for (const [k, names] of expected.entries()) {
      clickTab();
      await until(() => fixtures.report(`downloads-click-${k}`), { what: `click ${k}` });
      saved = [...saved, ...names];
      // The first of the click is complete under its own name, and nothing is left half written.
      await until(() => JSON.stringify(filesUnder(home)) === JSON.stringify(saved.map((n) => path.join('Downloads', n)).sort()), {
        what: `click ${k} to leave ${JSON.stringify(saved)} (found ${JSON.stringify(filesUnder(home))})`,
      });
      await pause(1000); // the second and third of the click have been refused
      assert.deepEqual(filesUnder(home), saved.map((n) => path.join('Downloads', n)).sort(), `click ${k}`);
    }
    assert.equal(statSync(path.join(downloads, 'relatório.pdf')).size, 1024);
  });
});

test('a tab shows only http and https documents, however the page tries to leave', async () => {
  const targets = [
    ['app', 'app://localhost/'],
    ['app-index', 'app://localhost/index.html'],
    ['file', 'file:///etc/passwd'],
    ['data', 'data:text/html,<title>dados</title>'],
  ];
  // A server's redirect to file: ends the engine's web process whatever the application decides:
  // left out here.
  const ways = ['location', 'assign', 'form', 'link', 'redirect', 'refresh'];
  await withTabPage(fixtures, '/light', async ({ driver }) => {
    const cases = [];
    for (const [target, to] of targets)
      for (const how of ways)
        if (!(target === 'file' && how === 'redirect'))
          cases.push({ name: `${target}-${how}`, how, url: `/hostile/navigate?name=${target}-${how}&how=${how}&to=${encodeURIComponent(to)}` });
    cases.push({ name: 'other-blob', how: 'other-blob', url: `/hostile/navigate?name=other-blob&how=other-blob&to=x&other=${encodeURIComponent(fixtures.otherOrigin)}` });
    for (const { url } of cases) assert.equal((await invoke(driver, 'create_tab', { url: fixtures.url(url) })).ok, true);
    for (const { name, how } of cases) {
      // A redirect's page has gone by the time the redirect is refused; every other stays.
      if (how === 'redirect') continue;
      const report = await until(() => fixtures.report(`navigate-${name}`), { timeout: 20000, what: `the page of ${name}` });
      assert.match(report.href, /\/hostile\/navigate\?/, `${name}: the page is still there`);
      assert.equal(report.title, `Navega ${name}`, name);
    }
    await pause(1000);
    const tabs = await listTabs(driver);
    assert.equal(tabs.length, cases.length + 1);
    for (const tab of tabs) {
      assert.doesNotMatch(tab.url, /^(app|file):/, `${tab.title}: ${tab.url}`);
      assert.ok(!['Nuvra - ERP', 'dados'].includes(tab.title), `${tab.url} shows ${tab.title}`);
    }

    // A blob the page itself made is the page's own document.
    assert.equal((await invoke(driver, 'create_tab', { url: fixtures.url('/hostile/navigate?name=own-blob&how=location&to=blob:self') })).ok, true);
    await untilActiveTabShows(driver, 'blob próprio');

    // Native code is asked the same: a tab is never created for what its view would refuse.
    for (const [, url] of targets) {
      const answer = await invoke(driver, 'create_tab', { url });
      assert.deepEqual(answer, { ok: false, error: 'URL não permitida: uma aba abre apenas páginas http e https' }, url);
    }
  });
});

test("a page's emit of the chrome's own events is refused and the chrome acts on none of them", async () => {
  await withTabPage(fixtures, '/hostile/events', async ({ driver }) => {
    const windowsBefore = x11WindowsNamed('.*').length;
    const report = await until(() => fixtures.report('events'), { timeout: 60000, what: 'the events page' });
    for (const { event, emitted, targeted } of report.answers) {
      const refusal = { ok: false, error: `Event ${event} is sent by the application only: pages may not emit it` };
      assert.deepEqual(emitted, refusal, `emit ${event}`);
      assert.deepEqual(targeted, refusal, `emit_to ${event}`);
    }
    // Its own events still go out and come back.
    assert.deepEqual(report.ping, { ok: true, value: null });
    assert.equal(report.heard, 'pong');

    const tabs = await listTabs(driver);
    assert.deepEqual(tabs.map((tab) => [tab.id, tab.title]), [[report.self, 'Eventos!']]);
    const strip = await driver.executeScript('return document.body.innerText');
    assert.doesNotMatch(strip, /Banco|Aba falsa|9\.9\.9/);
    assert.notEqual(await driver.executeScript('return document.documentElement.dataset.theme'), 'dark');
    assert.equal(x11WindowsNamed('.*').length, windowsBefore, 'no update prompt');
  });
});

test('a tab opened by a page has no window.opener back into it', async () => {
  // The engine's web processes under the application (the name as the kernel keeps it).
  const webProcesses = (pid) =>
    descendants(pid).filter((child) => {
      try {
        return readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces');
      } catch {
        return false;
      }
    }).length;
  await withTabPage(fixtures, '/hostile/opener', async ({ driver, child }) => {
    await untilActiveTabShows(driver, 'Abridora');
    const processes = webProcesses(child.pid);
    clickTab();
    const report = await until(() => fixtures.report('opened'), { what: 'the opened page' });
    assert.deepEqual(report, { name: 'opened', hasOpener: false, navigated: false });
    assert.equal(webProcesses(child.pid), processes, 'the new tab shares the web process of its siblings');
    await pause(500);
    const tabs = await listTabs(driver);
    assert.equal(tabs.length, 2);
    assert.match(tabs[0].url, /\/hostile\/opener$/, 'the opener was not navigated');
  });
});

test('a flood of calls and of listeners is refused past the view limits and the chrome keeps answering', async () => {
  await withTabPage(fixtures, '/hostile/call-flood?seconds=3', async ({ driver }) => {
    const stages = () => JSON.stringify(fixtures.reports('call-flood-stage').at(-1) ?? 'none');
    const report = await until(() => fixtures.report('call-flood'), { timeout: 60000, what: 'the flood page' })
      .catch((error) => assert.fail(`${error.message}; its last stage: ${stages()}`));
    const refusal = 'too many calls waiting for an answer in this page (limit 256)';
    assert.deepEqual(Object.keys(report.errors), [refusal], JSON.stringify(report.errors));
    assert.equal(report.answered + report.errors[refusal], report.sent);
    assert.equal(report.listening, 1000);
    assert.equal(report.refused, 'too many event listeners in this page (limit 1000)');
    assert.equal(report.after.ok, true, JSON.stringify(report.after));
    console.log(`flood: ${report.sent} calls, ${report.answered} answered; one emit to 1000 listeners took ${report.emitMs.toFixed(1)} ms`);
    assert.equal((await invoke(driver, 'create_tab', { url: fixtures.url('/light') })).ok, true);
  });
});

test('developer tools answer that they are not in a release build, and stay in a test build', async () => {
  await withTabPage(fixtures, '/hostile/devtools', async () => {
    const report = await until(() => fixtures.report('devtools'), { what: 'the devtools page' });
    assert.deepEqual(report, { name: 'devtools', ok: false, error: 'developer tools are not available in this build' });
  }, { env: { NUVRA_TEST_DEVTOOLS_OFF: '1' } });
  await withTabPage(fixtures, '/hostile/devtools', async () => {
    const report = await until(() => fixtures.reports('devtools').at(-1)?.ok !== false && fixtures.reports('devtools').at(-1), { what: 'the devtools page' });
    assert.deepEqual(report, { name: 'devtools', ok: true, value: null });
  });
});

test('a call whose arguments cannot be sent is rejected at once', async () => {
  await withTabPage(fixtures, '/hostile/unsendable', async () => {
    const report = await until(() => fixtures.report('unsendable'), { timeout: 30000, what: 'the unsendable page' });
    for (const key of ['deep', 'cycle', 'bigint']) {
      assert.equal(report[key].ok, false, `${key}: ${JSON.stringify(report[key])}`);
      assert.match(report[key].error, /^the arguments of this call cannot be sent: /, key);
    }
    assert.equal(report.after.ok, true, JSON.stringify(report.after));
  });
});
