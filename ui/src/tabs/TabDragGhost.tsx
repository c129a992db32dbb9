import { forwardRef } from 'react';
import { createPortal } from 'react-dom';
import { CloseIcon } from '../icons/icons';
import type { TabInfo } from '../lib/types';
import { tabItemClassName } from './TabItem';

export interface TabDragGhostProps {
  tab: TabInfo;
  width: number;
  offsetX: number;
  ghostY: number;
  pointerX: number;
}

export function ghostTransform(pointerX: number, offsetX: number, ghostY: number): string {
  return `translate3d(${pointerX - offsetX}px, ${ghostY}px, 0)`;
}

/** The floating copy of the dragged tab; it follows the pointer sideways only. */
export const TabDragGhost = forwardRef<HTMLDivElement, TabDragGhostProps>(function TabDragGhost(
  { tab, width, offsetX, ghostY, pointerX },
  ref,
) {
  return createPortal(
    <div
      ref={ref}
      className="tab-drag-ghost"
      aria-hidden="true"
      style={{ width, transform: ghostTransform(pointerX, offsetX, ghostY) }}
    >
      <div className={tabItemClassName(tab.active, width, ['ghost'])}>
        <span className="tab-body">
          {tab.loading ? <span className="tab-spinner" /> : <span className="tab-favicon" />}
          <span className="tab-title">{tab.title}</span>
          <span className="tab-close tab-close--ghost" aria-hidden="true">
            <CloseIcon size={12} />
          </span>
        </span>
      </div>
    </div>,
    document.body,
  );
});
