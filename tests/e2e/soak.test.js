import assert from 'node:assert/strict';
import { soak } from './soak.js';
import { test } from './harness.js';

test('50 cycles of create, navigate, close and theme flips leave registry, views, strip and the chrome page in step', async () => {
  const end = await soak({ cycles: 50 });
  assert.deepEqual(end.registry, [end.base]);
  assert.deepEqual(end.strip, end.registry);
  assert.equal(end.views, end.registry.length);
  // The strip shows the one tab left with as many elements as before: nothing of a closed tab stays.
  assert.equal(end.elements, end.elementsBefore);
  assert.equal(end.stderr, '');
});
