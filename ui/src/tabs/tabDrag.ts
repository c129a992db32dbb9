import { TAB_OVERLAP_PX } from './tabLayout';

export const TAB_DRAG_TUNING = {
  startThresholdPx: 5,
  edgeScrollZonePx: 36,
  edgeScrollBasePx: 6,
  edgeScrollMaxPx: 28,
  insertDeadZonePx: 10,
} as const;

/** The insertion decision is taken this far right of the ghost's left edge. */
export const INSERT_PROBE_OFFSET_PX = 16;

export interface DragSession {
  tabId: string;
  fromIndex: number;
  insertIndex: number;
  width: number;
  offsetX: number;
  ghostY: number;
  frozenWidths: number[];
  pointerX: number;
}

export interface DragFrame {
  tabs: { id: string; left: number; width: number }[];
  placeholder: { left: number; width: number } | null;
  stripWidth: number;
}

interface RowSlot {
  left: number;
  width: number;
}

/** Lays widths out from 0, each item overlapping the previous one. */
function layRow(widths: readonly number[]): RowSlot[] {
  const slots: RowSlot[] = [];
  let left = 0;
  for (const [i, width] of widths.entries()) {
    if (i > 0) left += widths[i - 1]! - TAB_OVERLAP_PX;
    slots.push({ left, width });
  }
  return slots;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/**
 * Where among the other tabs the dragged one would land. A step to a
 * neighbouring slot needs the probe to pass that neighbour's centre by half the
 * dead zone, so the point does not flicker at a centre; larger jumps are taken at once.
 */
export function computeInsertIndex(
  pointerX: number,
  offsetX: number,
  tabIds: readonly string[],
  draggedId: string,
  current: number,
  widthsById: ReadonlyMap<string, number>,
  viewportLeft: number,
  scrollLeft: number,
): number {
  const otherCount = tabIds.length - 1;
  if (otherCount <= 0) return 0;

  const others = tabIds.filter((id) => id !== draggedId);
  const row = layRow(others.map((id) => widthsById.get(id) ?? 0));
  const onScreen = (v: number) => viewportLeft + v - scrollLeft;
  const centre = (i: number) => onScreen(row[i]!.left + row[i]!.width / 2);
  const probe = pointerX - offsetX + INSERT_PROBE_OFFSET_PX;

  let plain = row.findIndex((_, i) => probe < centre(i));
  if (plain === -1) {
    const last = row[row.length - 1];
    const lastRight = last ? onScreen(last.left + last.width) : onScreen(0);
    plain = probe < lastRight ? otherCount - 1 : otherCount;
  }
  if (Math.abs(plain - current) > 1) return clamp(plain, 0, otherCount);

  const halfDeadZone = TAB_DRAG_TUNING.insertDeadZonePx / 2;
  let result = current;
  if (current < otherCount && current < row.length && probe >= centre(current) + halfDeadZone) {
    result = current + 1;
  } else if (current > 0 && current - 1 < row.length && probe <= centre(current - 1) - halfDeadZone) {
    result = current - 1;
  }
  return clamp(result, 0, otherCount);
}

/**
 * Where the insertion point comes to rest for a pointer held still at `pointerX`: a frame moves
 * it by at most one slot near a centre, so a drop follows it the rest of the way at once.
 */
export function restingInsertIndex(
  pointerX: number,
  offsetX: number,
  tabIds: readonly string[],
  draggedId: string,
  current: number,
  widthsById: ReadonlyMap<string, number>,
  viewportLeft: number,
  scrollLeft: number,
): number {
  let index = current;
  for (let step = 0; step < tabIds.length; step++) {
    const next = computeInsertIndex(pointerX, offsetX, tabIds, draggedId, index, widthsById, viewportLeft, scrollLeft);
    if (next === index) break;
    index = next;
  }
  return index;
}

/** Positions of the other tabs and the gap while a drag is under way. */
export function computeDragFrame(tabs: readonly { id: string }[], session: DragSession): DragFrame {
  const widthOf = (index: number) => session.frozenWidths[index] ?? session.width;
  const others = tabs
    .map((tab, index) => ({ id: tab.id, width: widthOf(index) }))
    .filter((tab) => tab.id !== session.tabId);

  const placeholderAt = Math.min(session.insertIndex, others.length);
  const sequence: { id: string | null; width: number }[] = [...others];
  sequence.splice(placeholderAt, 0, { id: null, width: session.width });

  const row = layRow(sequence.map((item) => item.width));
  const frame: DragFrame = { tabs: [], placeholder: null, stripWidth: 0 };
  sequence.forEach((item, i) => {
    const { left, width } = row[i]!;
    if (item.id === null) frame.placeholder = { left, width };
    else frame.tabs.push({ id: item.id, left, width });
  });
  const last = row[row.length - 1];
  frame.stripWidth = last ? last.left + last.width : 0;
  return frame;
}

/** Signed auto-scroll step for one frame; it keeps growing past the viewport's edges. */
export function edgeScrollDelta(pointerX: number, viewportLeft: number, viewportRight: number): number {
  const { edgeScrollZonePx: zone, edgeScrollBasePx: base, edgeScrollMaxPx: max } = TAB_DRAG_TUNING;
  const step = (r: number) => Math.round(base + r * (max - base));
  if (pointerX < viewportLeft + zone) return -step((viewportLeft + zone - pointerX) / zone);
  if (pointerX > viewportRight - zone) return step((pointerX - (viewportRight - zone)) / zone);
  return 0;
}

/** The `newIndex` for `move_tab`: the place the tab takes in the new order. */
export function dropTargetIndex(insertIndex: number, tabCount: number): number {
  if (tabCount <= 1) return 0;
  return clamp(insertIndex, 0, tabCount - 1);
}
