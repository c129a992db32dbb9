import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitInPage, x11WindowsNamed } from './harness.js';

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
    const [window] = x11WindowsNamed('Nuvra - ERP');
    assert.deepEqual([window?.width, window?.height], expected);
    assert.equal(app.stderr(), '');
  });
}
