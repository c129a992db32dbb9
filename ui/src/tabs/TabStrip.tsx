import { useCallback, useMemo, useRef } from 'react';
import { PlusIcon } from '../icons/icons';
import type { TabInfo } from '../lib/types';
import { computeDragFrame } from './tabDrag';
import { TabDragGhost } from './TabDragGhost';
import { TabItem } from './TabItem';
import { useTabDrag } from './useTabDrag';
import { useTabLayout } from './useTabLayout';

export interface TabStripProps {
  tabs: TabInfo[];
  onSelect: (tabId: string) => void;
  onClose: (tabId: string) => void;
  onNewTab: () => void;
  onMoveTab: (tabId: string, newIndex: number) => void;
}

export function TabStrip({ tabs, onSelect, onClose, onNewTab, onMoveTab }: TabStripProps) {
  const { containerRef, scrollRef, setTabRef, layout } = useTabLayout(tabs);
  const ghostRef = useRef<HTMLDivElement | null>(null);
  const drag = useTabDrag({ tabs, viewportRef: scrollRef, widths: layout.widths, ghostRef, onMoveTab });
  const { session, draggedTab, onTabPointerDown, consumeClick } = drag;

  // The click that ends a drag reaches a tab too; it must not select it.
  const select = useCallback(
    (tabId: string) => {
      if (!consumeClick()) onSelect(tabId);
    },
    [consumeClick, onSelect],
  );

  const frame = useMemo(() => (session ? computeDragFrame(tabs, session) : null), [tabs, session]);
  const tabsById = useMemo(() => new Map(tabs.map((tab) => [tab.id, tab])), [tabs]);

  const viewportClass = ['tab-strip-viewport', layout.scrollable && 'is-scrollable', session && 'is-dragging']
    .filter(Boolean)
    .join(' ');
  const stripClass = ['tab-strip', session && 'is-dragging', session && drag.animReady && 'is-drag-anim-ready']
    .filter(Boolean)
    .join(' ');

  const renderTab = (tab: TabInfo, width: number | undefined, style?: React.CSSProperties) => (
    <TabItem
      key={tab.id}
      ref={(element) => setTabRef(tab.id, element)}
      tab={tab}
      width={width}
      style={style}
      onSelect={select}
      onClose={onClose}
      onPointerDown={onTabPointerDown}
    />
  );

  return (
    <div className="tab-strip-container" ref={containerRef}>
      <div className={viewportClass} ref={scrollRef}>
        <div className={stripClass} role="tablist" style={frame ? { width: frame.stripWidth } : undefined}>
          {session && frame ? (
            <>
              {frame.placeholder && (
                <div
                  key={`ph-${session.tabId}`}
                  className="tab-insert-placeholder"
                  aria-hidden="true"
                  style={{ position: 'absolute', left: frame.placeholder.left, width: frame.placeholder.width }}
                />
              )}
              {frame.tabs.map(({ id, left, width }) => {
                const tab = tabsById.get(id);
                if (!tab) return null;
                return renderTab(tab, width, {
                  position: 'absolute',
                  left,
                  width,
                  margin: 0,
                  zIndex: tab.active ? 4 : 1,
                });
              })}
            </>
          ) : (
            tabs.map((tab, index) => renderTab(tab, layout.widths[index]))
          )}
        </div>
      </div>
      <button type="button" className="new-tab-btn no-drag" aria-label="Nova aba" onClick={() => onNewTab()}>
        <PlusIcon />
      </button>
      <div className="tab-strip-drag" data-drag-region="" />
      {session && draggedTab && (
        <TabDragGhost
          ref={ghostRef}
          tab={draggedTab}
          width={session.width}
          offsetX={session.offsetX}
          ghostY={session.ghostY}
          pointerX={session.pointerX}
        />
      )}
    </div>
  );
}
