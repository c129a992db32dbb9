import { act, fireEvent, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TabInfo } from '../../lib/types';
import { tab } from '../../test/fakeBridge';
import { useTabDrag } from '../useTabDrag';

// Three tabs 256 wide side by side in a viewport from x = 100 to x = 900 with no scroll.
const TAB_WIDTH = 256;
const VIEWPORT = { left: 100, right: 900 };

function box(left: number, width: number): DOMRect {
  return { left, right: left + width, width, top: 4, bottom: 40, height: 36, x: left, y: 4, toJSON: () => ({}) };
}

function Harness({ tabs, onMoveTab }: { tabs: TabInfo[]; onMoveTab: (id: string, index: number) => void }) {
  const viewportRef = useRef<HTMLDivElement | null>(null);
  const ghostRef = useRef<HTMLDivElement | null>(null);
  const drag = useTabDrag({ tabs, viewportRef, widths: tabs.map(() => TAB_WIDTH), ghostRef, onMoveTab });
  return (
    <div ref={viewportRef} data-box="viewport">
      {tabs.map((t, i) => (
        <div
          key={t.id}
          className="tab-item"
          data-box={String(VIEWPORT.left + i * (TAB_WIDTH - 18))}
          onPointerDown={(event) => drag.onTabPointerDown(event, t.id)}
        />
      ))}
      {drag.session && <div ref={ghostRef} data-testid="ghost" />}
    </div>
  );
}

describe('useTabDrag', () => {
  let frames: FrameRequestCallback[];

  beforeEach(() => {
    frames = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {});
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const at = this.dataset.box;
      if (at === 'viewport') return box(VIEWPORT.left, VIEWPORT.right - VIEWPORT.left);
      return at === undefined ? box(0, 0) : box(Number(at), TAB_WIDTH);
    });
  });

  afterEach(() => {
    document.body.className = '';
  });

  const runFrame = () => frames.splice(0).forEach((callback) => act(() => callback(0)));

  it.each([
    // The pointer offset inside the tab is the one at the press (50), whatever the first move.
    { name: 'a first move just past the threshold', moveTo: 155, ghostLeft: 105, newIndex: null },
    { name: 'a fast first move', moveTo: 628, ghostLeft: 578, newIndex: 2 },
    { name: 'a fast first move to the second slot', moveTo: 300, ghostLeft: 250, newIndex: 1 },
  ])('keeps the press offset after $name', ({ moveTo, ghostLeft, newIndex }) => {
    const onMoveTab = vi.fn();
    const view = render(<Harness tabs={[tab('a', { active: true }), tab('b'), tab('c')]} onMoveTab={onMoveTab} />);
    const first = view.container.querySelector('.tab-item')!;

    fireEvent.pointerDown(first, { button: 0, clientX: 150, clientY: 20, pointerId: 1 });
    fireEvent.pointerMove(window, { clientX: moveTo, clientY: 20, pointerId: 1 });
    const ghost = view.getByTestId('ghost');
    expect(ghost.style.transform).toBe(`translate3d(${ghostLeft}px, 4px, 0)`);

    runFrame();
    expect(ghost.style.transform).toBe(`translate3d(${ghostLeft}px, 4px, 0)`);
    fireEvent.pointerUp(window, { clientX: moveTo, clientY: 20, pointerId: 1 });
    expect(onMoveTab.mock.calls).toEqual(newIndex === null ? [] : [['a', newIndex]]);
  });

  it.each([
    // The frame loop last saw the pointer over B's slot; the release is past C's centre.
    { name: 'a release at a place no frame has seen', moves: [300, 505], end: 'up', releaseAt: 505, newIndex: 2 },
    { name: 'a release away from the last move', moves: [300], end: 'up', releaseAt: 505, newIndex: 2 },
    { name: 'a release back at the start', moves: [300], end: 'up', releaseAt: 160, newIndex: null },
    { name: 'a cancel after a move no frame has seen', moves: [300, 505], end: 'cancel', releaseAt: 0, newIndex: 2 },
  ])('drops where the pointer was let go after $name', ({ moves, end, releaseAt, newIndex }) => {
    const onMoveTab = vi.fn();
    const view = render(<Harness tabs={[tab('a', { active: true }), tab('b'), tab('c')]} onMoveTab={onMoveTab} />);
    const first = view.container.querySelector('.tab-item')!;

    fireEvent.pointerDown(first, { button: 0, clientX: 150, clientY: 20, pointerId: 1 });
    const [firstMove, ...laterMoves] = moves;
    fireEvent.pointerMove(window, { clientX: firstMove, clientY: 20, pointerId: 1 });
    runFrame();
    for (const x of laterMoves) fireEvent.pointerMove(window, { clientX: x, clientY: 20, pointerId: 1 });
    const release = end === 'up' ? fireEvent.pointerUp : fireEvent.pointerCancel;
    release(window, { clientX: releaseAt, clientY: 20, pointerId: 1 });
    expect(onMoveTab.mock.calls).toEqual(newIndex === null ? [] : [['a', newIndex]]);
  });
});
