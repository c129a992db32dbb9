export const TAB_OVERLAP_PX = 18;
export const TAB_STANDARD_WIDTH_PX = 256;
export const TAB_MIN_WIDTH_PX = 32;
export const TAB_MIN_ACTIVE_WIDTH_PX = 56;
export const TAB_COMPACT_WIDTH_PX = 96;
// Kept free right of the tabs for the new-tab button and the window-drag area
// (the style sheet reserves the same 84 pixels).
export const NEW_TAB_RESERVE_PX = 36;
export const DRAG_AREA_RESERVE_PX = 48;

export type LayoutDomain = 'active-priority' | 'equal';

export interface TabLayout {
  widths: number[];
  scrollable: boolean;
  domain: LayoutDomain;
  totalWidth: number;
}

export type TabSizeClass = 'icon-only' | 'compact' | 'normal';

export const EMPTY_TAB_LAYOUT: TabLayout = { widths: [], scrollable: false, domain: 'equal', totalWidth: 0 };

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Width of a row of overlapping tabs. */
export function stripTotal(widths: readonly number[]): number {
  if (widths.length === 0) return 0;
  return widths.reduce((sum, w) => sum + w, 0) - TAB_OVERLAP_PX * (widths.length - 1);
}

/**
 * Tab widths for the available strip width. Below the point where every tab is
 * 56 wide the active tab keeps 56 and the others shrink towards 32; above it all
 * tabs share the width equally up to 256. Leftover pixels from flooring go one
 * each to the growing tabs from the left, so the row fills the width exactly.
 */
export function computeTabLayout(tabs: readonly { active: boolean }[], available: number): TabLayout {
  const n = tabs.length;
  if (n === 0) return { ...EMPTY_TAB_LAYOUT, widths: [] };

  const minimums = tabs.map((tab) => (tab.active ? TAB_MIN_ACTIVE_WIDTH_PX : TAB_MIN_WIDTH_PX));
  const minTotal = minimums.reduce((sum, m) => sum + (m - TAB_OVERLAP_PX), 0) + TAB_OVERLAP_PX;
  const midTotal = (TAB_MIN_ACTIVE_WIDTH_PX - TAB_OVERLAP_PX) * n + TAB_OVERLAP_PX;
  const maxTotal = (TAB_STANDARD_WIDTH_PX - TAB_OVERLAP_PX) * n + TAB_OVERLAP_PX;
  const scrollable = available < minTotal;

  let domain: LayoutDomain;
  let t: number;
  let widths: number[];
  let eligible: (index: number) => boolean;
  if (available < midTotal) {
    domain = 'active-priority';
    t = midTotal === minTotal ? 1 : clamp((available - minTotal) / (midTotal - minTotal), 0, 1);
    widths = minimums.map((m) => Math.floor(m + (TAB_MIN_ACTIVE_WIDTH_PX - m) * t));
    eligible = (i) => minimums[i]! < TAB_MIN_ACTIVE_WIDTH_PX;
  } else {
    domain = 'equal';
    t = maxTotal === midTotal ? 1 : clamp((available - midTotal) / (maxTotal - midTotal), 0, 1);
    const width = Math.floor(TAB_MIN_ACTIVE_WIDTH_PX + (TAB_STANDARD_WIDTH_PX - TAB_MIN_ACTIVE_WIDTH_PX) * t);
    widths = minimums.map(() => width);
    eligible = () => true;
  }

  let rest = available - stripTotal(widths);
  if (rest > 0 && t > 0 && t < 1) {
    for (let i = 0; i < n && rest > 0; i++) {
      if (!eligible(i)) continue;
      widths[i]! += 1;
      rest -= 1;
    }
  }

  return { widths, scrollable, domain, totalWidth: stripTotal(widths) };
}

/** Width left for the tabs inside the strip container. */
export function availableStripWidth(container: Element): number {
  return Math.max(0, container.clientWidth - NEW_TAB_RESERVE_PX - DRAG_AREA_RESERVE_PX);
}

export function tabSizeClass(width: number): TabSizeClass {
  if (width < TAB_MIN_ACTIVE_WIDTH_PX) return 'icon-only';
  if (width < TAB_COMPACT_WIDTH_PX) return 'compact';
  return 'normal';
}

/**
 * Scrolls the viewport just enough to show the tab's nearer hidden edge; answers the scroll
 * position asked for, or null when the tab is in view where the strip stands now.
 */
export function scrollTabIntoView(viewport: Element, tab: Element, behavior: ScrollBehavior = 'smooth'): number | null {
  const view = viewport.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  let delta = 0;
  if (box.left < view.left) delta = box.left - view.left;
  else if (box.right > view.right) delta = box.right - view.right;
  if (delta === 0) return null;
  const left = viewport.scrollLeft + delta;
  viewport.scrollTo({ left, behavior });
  return left;
}

/**
 * Horizontal scroll for a wheel turn over the strip, or null to leave the
 * event to the browser: a scrollable strip turns mostly vertical wheels sideways.
 */
export function wheelScrollDelta(scrollable: boolean, deltaX: number, deltaY: number): number | null {
  if (!scrollable || Math.abs(deltaY) <= Math.abs(deltaX)) return null;
  return deltaY;
}
