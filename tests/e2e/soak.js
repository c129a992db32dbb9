// The soak cycle shared by the end-to-end test and bench/soak.mjs: create a tab, navigate it,
// close it, and flip the theme of the page left active, many times over in the real application.
import { readFileSync } from 'node:fs';
import { startFixtureServer } from './fixture-server.js';
import { startApp, configToml, invoke, until, waitInPage } from './harness.js';
import { descendants, memoryKb } from './process-tree.js';

const FLIP_PAGE = 'soak';

async function tabs(driver) {
  return (await invoke(driver, 'list_tabs')).value;
}

async function themeIs(driver, theme) {
  return (await invoke(driver, 'get_app_config')).value.theme === theme;
}

// Elements in the chrome page: back to the same number once the tabs it showed are closed.
function chromeElements(driver) {
  return driver.executeScript('return document.getElementsByTagName("*").length');
}

// What the registry, the views and the chrome page's strip hold once the cycles are over.
async function agreement(driver) {
  const registry = (await tabs(driver)).map((tab) => tab.id);
  const strip = await driver.executeScript(
    'return [...document.querySelectorAll("[role=tab]")].map((e) => e.dataset.tabId)',
  );
  // The driver sees the chrome view and every tab view as its own page.
  const views = (await driver.getAllWindowHandles()).length - 1;
  return { registry, strip, views, elements: await chromeElements(driver) };
}

// Runs `cycles` cycles; calls onSample({cycle, pssKb, ussKb}) before the first and every
// `sampleEvery`, ussKb by process: the application's own and each engine process by name; with
// settleSeconds, once more that long after the last cycle ({settled: true}).
// Resolves with the agreement at the end, the chrome page's element count before the first cycle
// and the application's standard error.
export async function soak({ cycles, sampleEvery = 100, onSample = () => {}, timeout = 15000, settleSeconds = 0 }) {
  const fixtures = await startFixtureServer();
  const home = fixtures.url('/light');
  const app = await startApp({ configToml: configToml({ homeUrl: home }) });
  try {
    const { driver } = app;
    const wait = (check, what) => until(check, { timeout, what });
    await waitInPage(driver, 'return !!window.__ipc__ && document.readyState === "complete"');
    const [first] = await wait(async () => {
      const list = await tabs(driver);
      return list.length === 1 && !list[0].loading && list;
    }, 'the first tab');

    // The page whose theme flips stays open throughout; the home tab makes room for it.
    const base = (await invoke(driver, 'create_tab', { url: fixtures.url(`/flip?name=${FLIP_PAGE}`) })).value;
    await wait(async () => (await tabs(driver)).find((t) => t.id === base.id)?.loading === false, 'the flip page');
    await invoke(driver, 'close_tab', { tabId: first.id });
    await wait(() => themeIs(driver, 'light'), 'the light start');

    const sampleNow = () => {
      const pids = descendants(app.child.pid);
      const ussKb = pids.map((pid) => {
        let name = 'gone';
        try {
          name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
        } catch {
          // ended meanwhile
        }
        return [name, memoryKb([pid]).uss];
      });
      return { pssKb: memoryKb(pids).pss, ussKb };
    };
    const sample = (cycle) => onSample({ cycle, ...sampleNow() });
    const elements = await chromeElements(driver);
    sample(0);
    let dark = false;
    for (let cycle = 1; cycle <= cycles; cycle++) {
      const created = await invoke(driver, 'create_tab', { url: fixtures.url(`/light?cycle=${cycle}`) });
      if (!created.ok) throw new Error(`create_tab in cycle ${cycle}: ${JSON.stringify(created)}`);
      const id = created.value.id;
      const loaded = (url) => async () => {
        const tab = (await tabs(driver)).find((t) => t.id === id);
        return tab && !tab.loading && tab.url === url;
      };
      await wait(loaded(fixtures.url(`/light?cycle=${cycle}`)), `cycle ${cycle}: the new tab`);
      await invoke(driver, 'go_home');
      await wait(loaded(home), `cycle ${cycle}: the tab at home`);
      await invoke(driver, 'close_tab', { tabId: id });

      // The flip page is active again: its theme turns and the chrome follows.
      await wait(() => fixtures.flip(FLIP_PAGE), `cycle ${cycle}: the flip page listening`);
      dark = !dark;
      await wait(() => themeIs(driver, dark ? 'dark' : 'light'), `cycle ${cycle}: the chrome theme`);
      if (cycle % sampleEvery === 0) sample(cycle);
    }
    if (settleSeconds > 0) {
      // Once more after a quiet spell, when the engines have had time to collect and give back.
      await new Promise((r) => setTimeout(r, settleSeconds * 1000));
      onSample({ ...sampleNow(), cycle: cycles, settled: true });
    }
    return { ...(await agreement(driver)), elementsBefore: elements, base: base.id, stderr: app.stderr() };
  } finally {
    await app.stop();
    await fixtures.close();
  }
}
