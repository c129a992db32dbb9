import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { TabInfo } from '../lib/types';
import {
  EMPTY_TAB_LAYOUT,
  availableStripWidth,
  computeTabLayout,
  scrollTabIntoView,
  wheelScrollDelta,
  type TabLayout,
} from './tabLayout';

export interface TabLayoutHandle {
  containerRef: React.RefObject<HTMLDivElement | null>;
  scrollRef: React.RefObject<HTMLDivElement | null>;
  setTabRef: (tabId: string, element: HTMLElement | null) => void;
  layout: TabLayout;
}

function sameLayout(a: TabLayout, b: TabLayout): boolean {
  return (
    a.scrollable === b.scrollable &&
    a.domain === b.domain &&
    a.totalWidth === b.totalWidth &&
    a.widths.length === b.widths.length &&
    a.widths.every((width, i) => width === b.widths[i])
  );
}

/** True while a tab inside the viewport is still animating its width. */
function widthTransitionRunning(viewport: Element): boolean {
  if (typeof viewport.getAnimations !== 'function') return false;
  return viewport
    .getAnimations({ subtree: true })
    .some(
      (animation) =>
        animation.playState === 'running' &&
        'transitionProperty' in animation &&
        animation.transitionProperty === 'width',
    );
}

export function useTabLayout(tabs: readonly TabInfo[]): TabLayoutHandle {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const tabElements = useRef(new Map<string, HTMLElement>());
  const [layout, setLayout] = useState<TabLayout>(EMPTY_TAB_LAYOUT);

  const setTabRef = useCallback((tabId: string, element: HTMLElement | null) => {
    if (element) tabElements.current.set(tabId, element);
    else tabElements.current.delete(tabId);
  }, []);

  // Measured before paint so a new tab never flashes at its standard width.
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const measure = () => {
      const next = computeTabLayout(tabs, availableStripWidth(container));
      setLayout((current) => (sameLayout(current, next) ? current : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(container);
    return () => observer.disconnect();
  }, [tabs]);

  const activeId = tabs.find((tab) => tab.active)?.id;
  const current = useRef({ activeId, scrollable: layout.scrollable });
  useLayoutEffect(() => {
    current.current = { activeId, scrollable: layout.scrollable };
  });

  // Where a smooth scroll of ours is heading, while it may still be under way.
  const heading = useRef<number | null>(null);
  const keepActiveInView = useCallback(() => {
    const { activeId: id, scrollable } = current.current;
    if (id === undefined) return;
    const element = tabElements.current.get(id);
    const viewport = scrollRef.current;
    if (!element || !viewport) return;
    const behavior = scrollable ? 'smooth' : 'auto';
    const asked = scrollTabIntoView(viewport, element, behavior);
    if (asked === null && heading.current !== null && Math.abs(heading.current - viewport.scrollLeft) >= 1) {
      // In view where the strip stands, but an earlier smooth scroll would carry it out of
      // view again (to the last tab, say, before the first one became active): stop it here.
      viewport.scrollTo({ left: viewport.scrollLeft, behavior: 'instant' });
    }
    heading.current = behavior === 'smooth' ? asked : null;
  }, []);

  // The user's own scroll wins: once a wheel has moved the strip, nothing
  // scrolls it back until the active tab or the layout changes again.
  const autoScroll = useRef({ userScrolled: false, recheckPending: false });

  // A tab without a width yet stands at the standard width only until the
  // layout below is computed; scrolling to it then would be undone at once.
  const measured = layout.widths.length >= tabs.length;
  useLayoutEffect(() => {
    if (!measured) return;
    autoScroll.current = { userScrolled: false, recheckPending: true };
    keepActiveInView();
  }, [activeId, layout.widths, layout.scrollable, tabs.length, measured, keepActiveInView]);

  // Tab widths animate, so boxes measured right after a layout change are the
  // old ones; look once more when the last width transition has finished.
  // Registered before paint so that no transition of the first layout is missed.
  useLayoutEffect(() => {
    const viewport = scrollRef.current;
    if (!viewport) return;
    const onTransitionEnd = (event: TransitionEvent) => {
      if (event.propertyName !== 'width') return;
      const state = autoScroll.current;
      if (!state.recheckPending || widthTransitionRunning(viewport)) return;
      state.recheckPending = false;
      if (!state.userScrolled) keepActiveInView();
    };
    viewport.addEventListener('transitionend', onTransitionEnd);
    return () => viewport.removeEventListener('transitionend', onTransitionEnd);
  }, [keepActiveInView]);

  useEffect(() => {
    const viewport = scrollRef.current;
    if (!viewport) return;
    const onWheel = (event: WheelEvent) => {
      const { scrollable } = current.current;
      // Scrolled here or natively, the strip moves for the user either way.
      if (scrollable && (event.deltaX !== 0 || event.deltaY !== 0)) {
        autoScroll.current.userScrolled = true;
        heading.current = null;
      }
      const delta = wheelScrollDelta(scrollable, event.deltaX, event.deltaY);
      if (delta === null) return;
      event.preventDefault();
      // An instant scroll also ends a smooth one still under way.
      viewport.scrollLeft += delta;
    };
    viewport.addEventListener('wheel', onWheel, { passive: false });
    return () => viewport.removeEventListener('wheel', onWheel);
  }, []);

  return { containerRef, scrollRef, setTabRef, layout };
}
