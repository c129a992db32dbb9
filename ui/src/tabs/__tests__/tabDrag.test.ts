import { describe, expect, it } from 'vitest';
import {
  computeDragFrame,
  computeInsertIndex,
  dropTargetIndex,
  edgeScrollDelta,
  restingInsertIndex,
  type DragSession,
} from '../tabDrag';

// Three 256-pixel tabs in a viewport from x = 100 to 900, A pressed 50 px from its left edge.
const ids = ['A', 'B', 'C'];
const widthsById = new Map(ids.map((id) => [id, 256]));
const insertAt = (x: number, current: number, scrollLeft = 0) =>
  computeInsertIndex(x, 50, ids, 'A', current, widthsById, 100, scrollLeft);

/** Follows the insertion point frame by frame as the pointer sweeps over xs. */
function sweep(xs: number[], start = 0): number[] {
  let current = start;
  return xs.map((x) => (current = insertAt(x, current)));
}

describe('computeInsertIndex', () => {
  it('moves to 1 only once the probe passes B’s centre by 5', () => {
    expect(sweep([155, 200, 266])).toEqual([0, 0, 0]);
    expect(sweep([155, 266, 267])).toEqual([0, 0, 1]);
  });

  it('moves to 2 at x = 505, not before', () => {
    expect(sweep([267, 400, 504])).toEqual([1, 1, 1]);
    expect(sweep([267, 504, 505])).toEqual([1, 1, 2]);
  });

  it('jumps straight to 2 when the first frame is already past C', () => {
    expect(insertAt(628, 0)).toBe(2);
    expect(insertAt(627, 0)).toBe(1);
  });

  it('holds its place inside the dead zone when moving back', () => {
    // At 2, returning: C's centre is 466 on screen; the probe must reach 461 or less.
    expect(sweep([496, 495, 494], 2)).toEqual([2, 1, 1]);
  });

  it('shifts the thresholds left by the viewport scroll offset', () => {
    expect(insertAt(166, 0, 100)).toBe(0);
    expect(insertAt(167, 0, 100)).toBe(1);
  });

  it('answers 0 when there is no other tab', () => {
    expect(computeInsertIndex(500, 50, ['A'], 'A', 0, new Map([['A', 256]]), 100, 0)).toBe(0);
  });
});

describe('restingInsertIndex', () => {
  it.each([
    // Where frames held at x would leave it: 505 takes two steps from 0, 628 one jump.
    { x: 505, current: 0, expected: 2 },
    { x: 504, current: 0, expected: 1 },
    { x: 628, current: 0, expected: 2 },
    { x: 155, current: 2, expected: 0 },
    { x: 266, current: 1, expected: 1 },
    { x: 300, current: 1, expected: 1 },
  ])('at x = $x from $current comes to $expected', ({ x, current, expected }) => {
    expect(restingInsertIndex(x, 50, ids, 'A', current, widthsById, 100, 0)).toBe(expected);
    let frames = current;
    for (let i = 0; i < ids.length; i++) frames = insertAt(x, frames);
    expect(frames).toBe(expected);
  });
});

describe('edgeScrollDelta', () => {
  it.each([
    [118, -17],
    [100, -28],
    [135, -7],
    [136, 0],
    [500, 0],
    [864, 0],
    [865, 7],
    [900, 28],
    [936, 50],
    [64, -50],
  ])('pointer at %i scrolls %i per frame', (x, expected) => {
    expect(edgeScrollDelta(x, 100, 900)).toBe(expected);
  });
});

describe('dropTargetIndex', () => {
  it.each([
    [0, 0, 0],
    [3, 1, 0],
    [1, 3, 1],
    [2, 3, 2],
    [5, 3, 2],
    [-1, 3, 0],
  ])('insertion %i among %i tabs sends %i', (insertIndex, count, expected) => {
    expect(dropTargetIndex(insertIndex, count)).toBe(expected);
  });
});

describe('computeDragFrame', () => {
  const session = (overrides: Partial<DragSession> = {}): DragSession => ({
    tabId: 'A',
    fromIndex: 0,
    insertIndex: 0,
    width: 256,
    offsetX: 50,
    ghostY: 6,
    frozenWidths: [256, 256, 256],
    pointerX: 155,
    ...overrides,
  });
  const list = (...tabIds: string[]) => tabIds.map((id) => ({ id }));

  it('opens the gap before the tab at the insertion point', () => {
    expect(computeDragFrame(list('A', 'B', 'C'), session({ insertIndex: 1 }))).toEqual({
      tabs: [
        { id: 'B', left: 0, width: 256 },
        { id: 'C', left: 476, width: 256 },
      ],
      placeholder: { left: 238, width: 256 },
      stripWidth: 732,
    });
  });

  it('puts the gap at the end for the last insertion point', () => {
    const frame = computeDragFrame(list('A', 'B', 'C'), session({ insertIndex: 2, frozenWidths: [100, 120, 140] }));
    expect(frame.tabs).toEqual([
      { id: 'B', left: 0, width: 120 },
      { id: 'C', left: 102, width: 140 },
    ]);
    expect(frame.placeholder).toEqual({ left: 224, width: 256 });
    expect(frame.stripWidth).toBe(480);
  });

  it('shows only the gap for a single tab', () => {
    expect(computeDragFrame(list('A'), session({ frozenWidths: [256] }))).toEqual({
      tabs: [],
      placeholder: { left: 0, width: 256 },
      stripWidth: 256,
    });
  });

  it('takes widths by position and falls back to the dragged width after list changes', () => {
    // A tab was added during the drag: it has no frozen width; the dragged tab vanished.
    const frame = computeDragFrame(list('B', 'C', 'D'), session({ insertIndex: 1, width: 200, frozenWidths: [90, 80] }));
    expect(frame.tabs).toEqual([
      { id: 'B', left: 0, width: 90 },
      { id: 'C', left: 254, width: 80 },
      { id: 'D', left: 316, width: 200 },
    ]);
    expect(frame.placeholder).toEqual({ left: 72, width: 200 });
  });
});
