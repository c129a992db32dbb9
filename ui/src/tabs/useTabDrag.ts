import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { flushSync } from 'react-dom';
import type { TabInfo } from '../lib/types';
import { ghostTransform } from './TabDragGhost';
import {
  TAB_DRAG_TUNING,
  computeInsertIndex,
  dropTargetIndex,
  edgeScrollDelta,
  restingInsertIndex,
  type DragSession,
} from './tabDrag';

interface PressRecord {
  tabId: string;
  fromIndex: number;
  x: number;
  y: number;
  offsetX: number;
  width: number;
  ghostY: number;
  pointerId: number;
  captureEl: HTMLElement;
  frozenWidths: number[];
  tabIds: string[];
  widthsById: Map<string, number>;
}

export interface TabDragOptions {
  tabs: readonly TabInfo[];
  viewportRef: React.RefObject<HTMLElement | null>;
  widths: readonly number[];
  ghostRef: React.RefObject<HTMLElement | null>;
  onMoveTab: (tabId: string, newIndex: number) => void;
}

export interface TabDragHandle {
  session: DragSession | null;
  draggedTab: TabInfo | undefined;
  onTabPointerDown: (event: ReactPointerEvent<HTMLElement>, tabId: string) => void;
  consumeClick: () => boolean;
  isDragging: boolean;
  /** True from the first frame after a drag started, so slots animate only from then on. */
  animReady: boolean;
}

const cancelEvent = (event: Event) => event.preventDefault();

function addDocumentBlockers() {
  document.addEventListener('selectstart', cancelEvent, true);
  document.addEventListener('dragstart', cancelEvent, true);
}

function removeDocumentBlockers() {
  document.removeEventListener('selectstart', cancelEvent, true);
  document.removeEventListener('dragstart', cancelEvent, true);
}

const BODY_DRAG_CLASS = 'tab-drag-active';

/**
 * Pointer-driven reordering: idle → pressed on a primary press on a tab,
 * pressed → dragging once the pointer leaves the start threshold, back to idle
 * on release or cancel, asking for the move when the landing place changed.
 */
export function useTabDrag({ tabs, viewportRef, widths, ghostRef, onMoveTab }: TabDragOptions): TabDragHandle {
  const [session, setSession] = useState<DragSession | null>(null);
  const [animReady, setAnimReady] = useState(false);

  const pressRef = useRef<PressRecord | null>(null);
  const draggingRef = useRef(false);
  const suppressClickRef = useRef(false);
  const insertIndexRef = useRef(0);
  const pointerRef = useRef({ x: 0, y: 0 });
  const frameRunningRef = useRef(false);
  const frameHandleRef = useRef<number | null>(null);

  // Window listeners live as long as the strip; they read the latest values here.
  const latest = useRef({ tabs, widths, onMoveTab });
  useLayoutEffect(() => {
    latest.current = { tabs, widths, onMoveTab };
  });

  const placeGhost = useCallback(
    (pointerX: number) => {
      const press = pressRef.current;
      const ghost = ghostRef.current;
      if (press && ghost) ghost.style.transform = ghostTransform(pointerX, press.offsetX, press.ghostY);
    },
    [ghostRef],
  );

  const stopFrameLoop = useCallback(() => {
    frameRunningRef.current = false;
    if (frameHandleRef.current !== null) cancelAnimationFrame(frameHandleRef.current);
    frameHandleRef.current = null;
  }, []);

  const startFrameLoop = useCallback(() => {
    if (frameRunningRef.current) return;
    frameRunningRef.current = true;
    const frame = () => {
      if (!frameRunningRef.current) return;
      const press = pressRef.current;
      const viewport = viewportRef.current;
      if (press && viewport) {
        const box = viewport.getBoundingClientRect();
        const x = pointerRef.current.x;
        const step = edgeScrollDelta(x, box.left, box.right);
        if (step !== 0) viewport.scrollLeft += step;
        placeGhost(x);
        const next = computeInsertIndex(
          x,
          press.offsetX,
          press.tabIds,
          press.tabId,
          insertIndexRef.current,
          press.widthsById,
          box.left,
          viewport.scrollLeft,
        );
        if (next !== insertIndexRef.current) {
          insertIndexRef.current = next;
          setSession((current) => (current ? { ...current, insertIndex: next } : current));
        }
      }
      frameHandleRef.current = requestAnimationFrame(frame);
    };
    frameHandleRef.current = requestAnimationFrame(frame);
  }, [placeGhost, viewportRef]);

  const startDrag = useCallback(
    (press: PressRecord, pointerX: number) => {
      draggingRef.current = true;
      suppressClickRef.current = true;
      insertIndexRef.current = press.fromIndex;

      // The grip inside the tab is where it was pressed: a fast first move
      // must not shift the ghost away from the pointer.
      const box = press.captureEl.getBoundingClientRect();
      press.width = box.width;
      press.ghostY = box.top;

      document.body.classList.add(BODY_DRAG_CLASS);
      addDocumentBlockers();

      // Drawn at once so that the ghost element exists for the first placement.
      flushSync(() => {
        setSession({
          tabId: press.tabId,
          fromIndex: press.fromIndex,
          insertIndex: press.fromIndex,
          width: press.width,
          offsetX: press.offsetX,
          ghostY: press.ghostY,
          frozenWidths: press.frozenWidths,
          pointerX,
        });
      });
      placeGhost(pointerX);
      startFrameLoop();
    },
    [placeGhost, startFrameLoop],
  );

  const onTabPointerDown = useCallback((event: ReactPointerEvent<HTMLElement>, tabId: string) => {
    if (event.button !== 0) return;
    const target = event.target as Element;
    if (target.closest('.tab-close')) return;
    const tabElement = target.closest<HTMLElement>('.tab-item');
    const { tabs: currentTabs, widths: currentWidths } = latest.current;
    const fromIndex = currentTabs.findIndex((tab) => tab.id === tabId);
    if (!tabElement || fromIndex === -1) return;

    const box = tabElement.getBoundingClientRect();
    const frozenWidths = [...currentWidths];
    const tabIds = currentTabs.map((tab) => tab.id);
    pressRef.current = {
      tabId,
      fromIndex,
      x: event.clientX,
      y: event.clientY,
      offsetX: event.clientX - box.left,
      width: box.width,
      ghostY: box.top,
      pointerId: event.pointerId,
      captureEl: tabElement,
      frozenWidths,
      tabIds,
      widthsById: new Map(tabIds.map((id, i) => [id, frozenWidths[i] ?? 0])),
    };
    draggingRef.current = false;
    suppressClickRef.current = false;
    insertIndexRef.current = fromIndex;
    try {
      tabElement.setPointerCapture(event.pointerId);
    } catch {
      // Not every pointer can be captured (for example one already released).
    }
  }, []);

  useEffect(() => {
    const onPointerMove = (event: PointerEvent) => {
      const press = pressRef.current;
      if (!press) return;
      if (draggingRef.current) event.preventDefault();
      pointerRef.current = { x: event.clientX, y: event.clientY };
      if (draggingRef.current) return;
      const threshold = TAB_DRAG_TUNING.startThresholdPx;
      if (Math.abs(event.clientX - press.x) < threshold && Math.abs(event.clientY - press.y) < threshold) return;
      startDrag(press, event.clientX);
    };

    const onPointerEnd = (event: PointerEvent) => {
      const press = pressRef.current;
      if (!press) return;
      stopFrameLoop();
      // A cancel has no place of its own; it drops where the pointer last moved to.
      if (event.type === 'pointerup') pointerRef.current = { x: event.clientX, y: event.clientY };
      try {
        if (press.captureEl.hasPointerCapture(press.pointerId)) press.captureEl.releasePointerCapture(press.pointerId);
      } catch {
        // The capture may already be gone with its element.
      }
      removeDocumentBlockers();
      const viewport = viewportRef.current;
      if (draggingRef.current && viewport) {
        // The tab lands where the pointer was let go, a place no frame may have seen yet.
        insertIndexRef.current = restingInsertIndex(
          pointerRef.current.x,
          press.offsetX,
          press.tabIds,
          press.tabId,
          insertIndexRef.current,
          press.widthsById,
          viewport.getBoundingClientRect().left,
          viewport.scrollLeft,
        );
      }
      if (draggingRef.current) {
        const newIndex = dropTargetIndex(insertIndexRef.current, latest.current.tabs.length);
        if (newIndex !== press.fromIndex) latest.current.onMoveTab(press.tabId, newIndex);
      }
      pressRef.current = null;
      draggingRef.current = false;
      setSession(null);
      document.body.classList.remove(BODY_DRAG_CLASS);
      if (ghostRef.current) ghostRef.current.style.transform = '';
    };

    window.addEventListener('pointermove', onPointerMove, { passive: false });
    window.addEventListener('pointerup', onPointerEnd);
    window.addEventListener('pointercancel', onPointerEnd);
    return () => {
      window.removeEventListener('pointermove', onPointerMove);
      window.removeEventListener('pointerup', onPointerEnd);
      window.removeEventListener('pointercancel', onPointerEnd);
      stopFrameLoop();
      removeDocumentBlockers();
      document.body.classList.remove(BODY_DRAG_CLASS);
    };
  }, [ghostRef, startDrag, stopFrameLoop, viewportRef]);

  // Slot transitions wait one frame after the start, so the first frame does not animate.
  const dragging = session !== null;
  useEffect(() => {
    setAnimReady(false);
    if (!dragging) return;
    const handle = requestAnimationFrame(() => setAnimReady(true));
    return () => cancelAnimationFrame(handle);
  }, [dragging]);

  const consumeClick = useCallback(() => {
    if (!suppressClickRef.current) return false;
    suppressClickRef.current = false;
    return true;
  }, []);

  const draggedTab = session ? tabs.find((tab) => tab.id === session.tabId) : undefined;
  return { session, draggedTab, onTabPointerDown, consumeClick, isDragging: dragging, animReady };
}
