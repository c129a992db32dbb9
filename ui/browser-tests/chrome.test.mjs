// The chrome page in a real browser engine: pointer drags, the window-drag
// region and the look in both themes. Screenshots go to ../test-artifacts/.
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
const distDir = join(here, '..', '..', 'dist');
const artifactsDir = join(here, '..', 'test-artifacts');
// The shared fake core, injected as a classic script: its exports become plain functions.
const fakeCoreScript = (await readFile(join(here, '..', 'src', 'test', 'fakeCore.js'), 'utf8')).replace(/^export /gm, '');
const dragRegionScript = await readFile(join(here, '..', '..', 'framework', 'src', 'app', 'commands', 'drag_region.js'), 'utf8');

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

let server;
let baseUrl;
let context;
let profileDir;

function serveDist(request, response) {
  const path = new URL(request.url, 'http://localhost').pathname;
  const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
  if (!file.startsWith(distDir)) {
    response.writeHead(403).end();
    return;
  }
  readFile(file).then(
    (body) => response.writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' }).end(body),
    () => response.writeHead(404).end(),
  );
}

before(async () => {
  server = createServer(serveDist);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
  profileDir = await mkdtemp(join(tmpdir(), 'nuvra-chrome-profile-'));
  await mkdir(artifactsDir, { recursive: true });
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 87 },
    deviceScaleFactor: 2,
    locale: 'pt-BR',
  });
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => server?.close(resolve));
  if (profileDir) await rm(profileDir, { recursive: true, force: true });
});

/** Opens the built page on a fake core with `tabs` tabs. */
async function openChrome({ tabs = 3, activeIndex = 0, theme = 'light', loadingIndex = -1, width = 1280 } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height: 87 });
  await page.addInitScript(`${fakeCoreScript}\ninstallFakeCore(${JSON.stringify({ tabs, activeIndex, theme, loadingIndex })});`);
  await page.addInitScript(dragRegionScript);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(baseUrl);
  await page.waitForSelector(tabs > 0 ? '.tab-item' : '.tab-strip');
  page.errors = errors;
  return page;
}

async function waitUntil(check, timeoutMs = 3000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail('condition not reached');
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const calls = (page, prefix = '') =>
  page.evaluate((p) => window.__calls.filter((c) => !c.name.startsWith('event:') && c.name.startsWith(p)), prefix);
const stripOrder = (page) =>
  page.$$eval('.tab-strip > .tab-item', (items) => items.map((item) => item.getAttribute('data-tab-id')));

async function tabBox(page, id) {
  const box = await page.locator(`.tab-strip > .tab-item[data-tab-id="${id}"]`).boundingBox();
  assert.ok(box, `tab ${id} is drawn`);
  return box;
}

const nextFrames = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

const activeTabInView = (page) =>
  page.evaluate(() => {
    const viewport = document.querySelector('.tab-strip-viewport').getBoundingClientRect();
    const active = document.querySelector('.tab-item.active')?.getBoundingClientRect();
    return !active || (active.left >= viewport.left - 0.5 && active.right <= viewport.right + 0.5);
  });

/** Presses a tab at `grabX` px from its left edge and drags it horizontally to `toX`. */
async function dragTab(page, id, toX, { grabX = 50, steps = 12, beforeDrop = async () => {} } = {}) {
  const box = await tabBox(page, id);
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + grabX, y);
  await page.mouse.down();
  const fromX = box.x + grabX;
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(fromX + ((toX - fromX) * i) / steps, y + (i % 3));
    await nextFrames(page);
  }
  await beforeDrop();
  await page.mouse.up();
  await page.waitForTimeout(50);
}

describe('drag to reorder', () => {
  it('asks to move the tab to where it was dropped and redraws from the reorder event', async () => {
    const page = await openChrome({ tabs: 3 });
    assert.deepEqual(await stripOrder(page), ['tab-A', 'tab-B', 'tab-C']);
    const b = await tabBox(page, 'tab-B');

    // Held 50 pixels into A and let go over B's centre: the ghost's left edge is 50 short of
    // it, so A lands where B stood.
    await dragTab(page, 'tab-A', b.x + b.width / 2, {
      beforeDrop: async () => {
        assert.equal(await page.locator('.tab-drag-ghost .tab-item.ghost').count(), 1);
        assert.equal(await page.locator('.tab-strip.is-dragging .tab-insert-placeholder').count(), 1);
        // The ghost keeps the tab's top edge whatever the pointer's vertical wobble.
        const ghost = await page.locator('.tab-drag-ghost').boundingBox();
        assert.equal(Math.round(ghost.y), Math.round((await tabBox(page, 'tab-B')).y));
        await page.screenshot({ path: join(artifactsDir, 'chrome-light-3tabs-dragging.png') });
      },
    });
    assert.deepEqual(await calls(page, 'move_tab'), [{ name: 'move_tab', args: { tabId: 'tab-A', newIndex: 1 } }]);
    await page.waitForFunction(() => document.querySelector('.tab-strip > .tab-item')?.getAttribute('data-tab-id') === 'tab-B');
    assert.deepEqual(await stripOrder(page), ['tab-B', 'tab-A', 'tab-C']);
    assert.equal(await page.locator('.tab-drag-ghost').count(), 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('tab-drag-active')), false);

    // The drop produced no selection.
    assert.deepEqual(await calls(page, 'activate_tab'), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('moves the last tab to the front and past the end', async () => {
    const page = await openChrome({ tabs: 3 });
    const a = await tabBox(page, 'tab-A');
    await dragTab(page, 'tab-C', a.x + 10);
    await page.waitForFunction(() => document.querySelector('.tab-strip > .tab-item')?.getAttribute('data-tab-id') === 'tab-C');
    await dragTab(page, 'tab-C', 1000);
    assert.deepEqual(await calls(page, 'move_tab'), [
      { name: 'move_tab', args: { tabId: 'tab-C', newIndex: 0 } },
      { name: 'move_tab', args: { tabId: 'tab-C', newIndex: 2 } },
    ]);
    await page.close();
  });

  it('sends nothing for a drop at the starting place', async () => {
    const page = await openChrome({ tabs: 3 });
    const box = await tabBox(page, 'tab-A');
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + 50, y);
    await page.mouse.down();
    // Out past B's centre, so the gap moves, and back to where the press was.
    for (const x of [70, 150, 260, 150, 60, 50]) {
      await page.mouse.move(box.x + x, y);
      await nextFrames(page);
    }
    await page.mouse.up();
    await page.waitForTimeout(50);
    assert.deepEqual(await calls(page, 'move_tab'), []);
    assert.deepEqual(await calls(page, 'activate_tab'), []);
    await page.close();
  });

  it('selects a tab after a press that wobbles less than the threshold', async () => {
    const page = await openChrome({ tabs: 3 });
    const b = await tabBox(page, 'tab-B');
    await page.mouse.move(b.x + 60, b.y + 10);
    await page.mouse.down();
    await page.mouse.move(b.x + 64, b.y + 13);
    await page.mouse.up();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'activate_tab'));
    assert.deepEqual(await calls(page, 'activate_tab'), [{ name: 'activate_tab', args: { tabId: 'tab-B' } }]);
    assert.deepEqual(await calls(page, 'move_tab'), []);
    await page.close();
  });
});

describe('window drag region and buttons', () => {
  it('starts a window drag on a press and move in the empty strip and toggles maximize on a double click', async () => {
    const page = await openChrome({ tabs: 1 });
    const area = await page.locator('.tab-strip-drag').boundingBox();
    assert.ok(area && area.width >= 48);
    const x = area.x + area.width / 2;
    const y = area.y + area.height / 2;

    await page.mouse.click(x, y, { button: 'right' });
    assert.deepEqual(await calls(page, 'window:'), []);

    // A press alone moves nothing: a window manager's move would take the release away.
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForTimeout(20);
    assert.deepEqual(await calls(page, 'window:'), []);

    await page.mouse.down();
    await page.mouse.move(x + 5, y + 2);
    await page.mouse.move(x + 10, y + 4);
    await page.mouse.up();
    await page.mouse.move(x, y);
    await page.waitForTimeout(400);
    await page.mouse.dblclick(x, y);
    await page.waitForTimeout(20);
    assert.deepEqual(
      (await calls(page, 'window:')).map((c) => c.name),
      ['window:start_dragging', 'window:internal_toggle_maximize'],
    );
    await page.close();
  });

  it('leaves presses on tabs and buttons to them', async () => {
    const page = await openChrome({ tabs: 2 });
    await page.getByRole('button', { name: 'Nova aba' }).click();
    await page.locator('.tab-item').first().click();
    await page.getByRole('button', { name: 'Voltar' }).click();
    await page.getByRole('button', { name: 'Minimizar' }).click();
    await page.waitForTimeout(20);
    assert.deepEqual(await calls(page, 'window:'), []);
    assert.deepEqual(
      (await calls(page)).map((c) => c.name).filter((n) => !['get_app_config', 'list_tabs'].includes(n)),
      ['create_tab', 'activate_tab', 'go_back', 'window_minimize'],
    );
    await page.close();
  });
});

describe('drag-region page script on its own', () => {
  it('ignores controls inside a region and copes without the command bridge', async () => {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    await page.setContent(
      '<div data-drag-region style="height:60px;width:400px"><span id="text">Arraste</span>' +
        '<button id="inside">x</button><input id="field"></div>',
    );
    await page.addScriptTag({ content: dragRegionScript });
    // No bridge: a press must not throw.
    await page.click('#text');
    await page.evaluate(() => {
      window.__calls = [];
      window.__ipc__ = { invoke: (name) => (window.__calls.push(name), Promise.reject('refused')) };
    });
    await page.click('#inside');
    await page.click('#field');
    assert.deepEqual(await page.evaluate(() => window.__calls), []);
    const text = await page.locator('#text').boundingBox();
    await page.mouse.move(text.x + 5, text.y + 5);
    await page.mouse.down();
    await page.mouse.move(text.x + 15, text.y + 5);
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => window.__calls), ['window:start_dragging']);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('strip layout', () => {
  for (const activeIndex of [1, 13]) {
    it(`brings active tab ${activeIndex} of 14 into view in a narrow strip`, async () => {
      const page = await openChrome({ tabs: 14, activeIndex, width: 420 });
      await page.waitForSelector('.tab-strip-viewport.is-scrollable');
      await waitUntil(() => activeTabInView(page));
      // Still there once every width transition has run.
      await page.waitForTimeout(400);
      assert.equal(await activeTabInView(page), true);
      await page.close();
    });
  }

  it('turns a mostly vertical wheel into sideways scrolling of a crowded strip', async () => {
    const page = await openChrome({ tabs: 14, activeIndex: 13, width: 420 });
    await page.waitForSelector('.tab-strip-viewport.is-scrollable');
    await page.waitForFunction(() => document.querySelector('.tab-strip-viewport').scrollLeft > 0);
    const viewport = await page.locator('.tab-strip-viewport').boundingBox();
    const before = await page.$eval('.tab-strip-viewport', (v) => v.scrollLeft);
    await page.mouse.move(viewport.x + 40, viewport.y + 20);
    await page.mouse.wheel(0, -120);
    await page.waitForFunction((b) => document.querySelector('.tab-strip-viewport').scrollLeft < b, before);
    await page.close();
  });
});

describe('screenshots', () => {
  for (const theme of ['light', 'dark']) {
    for (const [tabs, width] of [
      [1, 1280],
      [3, 1280],
      [14, 1280],
      [14, 420],
    ]) {
      it(`${theme}, ${tabs} tab(s), ${width} px`, async () => {
        const page = await openChrome({ tabs, theme, activeIndex: Math.min(1, tabs - 1), loadingIndex: tabs > 2 ? 2 : -1, width });
        assert.equal(await page.getAttribute('html', 'data-theme'), theme);
        assert.equal(await page.locator('.tab-item').count(), tabs);
        // Let width transitions and the smooth scroll to the active tab finish.
        await page.waitForTimeout(300);
        await waitUntil(() => activeTabInView(page));
        await page.mouse.move(width - 200, 70);
        await page.screenshot({ path: join(artifactsDir, `chrome-${theme}-${tabs}tabs-${width}.png`) });
        assert.deepEqual(page.errors, []);
        await page.close();
      });
    }
  }
});
