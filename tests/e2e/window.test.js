import assert from 'node:assert/strict';
import { lstatSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import {
  invoke, mainWindow, makeUserDirs, resizeContent, startApp, until, waitInPage, x11WindowsNamed, test,
} from './harness.js';

const sizeConfig = (width, height) =>
  `[app]\nhome_url = "http://127.0.0.1:9/"\n\n[window]\nwidth = ${width}\nheight = ${height}\n`;

// The screen of the test display is 1920 by 1200.
const SIZE_CASES = [
  { width: '-5', height: 'nan', expected: [1280, 800] },
  { width: '0', height: 'inf', expected: [1280, 800] },
  { width: '1e10', height: '1e10', expected: [1920, 1200] },
];

for (const { width, height, expected } of SIZE_CASES) {
  test(`a stored size of ${width} by ${height} opens a ${expected.join(' by ')} window`, async (t) => {
    const app = await startApp({ configToml: sizeConfig(width, height) });
    t.after(() => app.stop());
    await waitInPage(app.driver, 'return document.readyState === "complete"');
    assert.deepEqual(await app.driver.executeScript('return [window.innerWidth, window.innerHeight]'), expected);
    const window = await mainWindow(app.driver);
    assert.deepEqual([window.width, window.height], expected);
    assert.ok(window.frame.left >= 0 && window.frame.top >= 0, JSON.stringify(window));
    assert.equal(app.stderr(), '');
  });
}

// A user's file: a comment, a key the system does not know, a fractional width.
const userConfig = (startHidden) =>
  `# meu arquivo\n[app]\nhome_url = "http://127.0.0.1:9/"\n\n[window]\nwidth = 1024.5\nheight = 700\nextra = 1\n\n[behavior]\nstart_hidden = ${startHidden}\n`;

const configPath = (dirs) => path.join(dirs.XDG_CONFIG_HOME, 'Nuvra Desktop', 'config.toml');
const settle = () => new Promise((r) => setTimeout(r, 1500));

test('a start, and a show after start_hidden, leave config.toml byte for byte', async (t) => {
  for (const startHidden of [false, true]) {
    const text = userConfig(startHidden);
    const app = await startApp({ configToml: text });
    t.after(() => app.stop());
    await waitInPage(app.driver, 'return document.readyState === "complete"');
    if (startHidden) assert.equal((await invoke(app.driver, 'show_main_window')).ok, true);
    await until(() => x11WindowsNamed('Nuvra - ERP').length === 1, { what: 'the window on screen' });
    await settle();
    assert.equal(readFileSync(configPath(app.dirs), 'utf8'), text, `start_hidden = ${startHidden}`);
    // A resize by the user is what rewrites it.
    resizeContent(await mainWindow(app.driver), 1100, 700);
    await until(() => /^width = 1100\.0$/m.test(readFileSync(configPath(app.dirs), 'utf8')), { what: 'the rewrite' });
    await app.stop();
  }
});

test('the default file written on the first start keeps its comment line', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  await waitInPage(app.driver, 'return document.readyState === "complete"');
  await settle();
  const text = readFileSync(configPath(app.dirs), 'utf8');
  assert.match(text, /^# Tema inicial do shell antes do CRM carregar \(light \| dark\)$/m);
  assert.match(text, /^width = 1280$/m);
});

test('a config.toml that links to no file yet: the first start creates that file, resizes rewrite it', async (t) => {
  const dirs = makeUserDirs();
  const real = path.join(dirs.root, 'dotfiles', 'nuvra.toml');
  mkdirSync(path.dirname(real));
  mkdirSync(path.dirname(configPath(dirs)));
  symlinkSync('../../dotfiles/nuvra.toml', configPath(dirs));
  const app = await startApp({ dirs });
  t.after(() => app.stop());
  // The configuration is read before the window exists.
  await waitInPage(app.driver, 'return document.readyState === "complete"');
  const text = readFileSync(real, 'utf8');
  assert.match(text, /^# Tema inicial do shell antes do CRM carregar \(light \| dark\)$/m);
  assert.match(text, /^width = 1280$/m);
  assert.ok(lstatSync(configPath(dirs)).isSymbolicLink(), 'the link stays a link');

  resizeContent(await mainWindow(app.driver), 1100, 700);
  await until(() => /^width = 1100\.0$/m.test(readFileSync(real, 'utf8')), { what: 'the rewrite' });
  assert.ok(lstatSync(configPath(dirs)).isSymbolicLink(), 'the link stays a link');
});
