import { forwardRef, type CSSProperties, type KeyboardEvent, type PointerEvent } from 'react';
import { CloseIcon } from '../icons/icons';
import type { TabInfo } from '../lib/types';
import { tabSizeClass } from './tabLayout';

export interface TabItemProps {
  tab: TabInfo;
  width?: number;
  style?: CSSProperties;
  onSelect: (tabId: string) => void;
  onClose: (tabId: string) => void;
  onPointerDown: (event: PointerEvent<HTMLDivElement>, tabId: string) => void;
}

export function tabItemClassName(active: boolean, width: number | undefined, extra: string[] = []): string {
  const classes = ['tab-item', ...extra, active ? 'active' : 'inactive'];
  if (width !== undefined) {
    const size = tabSizeClass(width);
    if (size !== 'normal') classes.push(`tab-item--${size}`);
  }
  return classes.join(' ');
}

export const TabItem = forwardRef<HTMLDivElement, TabItemProps>(function TabItem(
  { tab, width, style, onSelect, onClose, onPointerDown },
  ref,
) {
  const inlineStyle = width !== undefined || style ? { ...(width !== undefined ? { width } : {}), ...style } : undefined;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // Only keys on the tab itself: Enter on the focused close button must close.
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onSelect(tab.id);
    }
  };

  return (
    <div
      ref={ref}
      role="tab"
      tabIndex={0}
      aria-selected={tab.active}
      data-tab-id={tab.id}
      draggable={false}
      className={tabItemClassName(tab.active, width, ['no-drag'])}
      style={inlineStyle}
      title={tab.title}
      onPointerDown={(event) => onPointerDown(event, tab.id)}
      onClick={() => onSelect(tab.id)}
      onKeyDown={onKeyDown}
    >
      <span className="tab-body">
        {tab.loading ? (
          <span className="tab-spinner" aria-hidden="true" />
        ) : (
          <span className="tab-favicon" aria-hidden="true" />
        )}
        <span className="tab-title">{tab.title}</span>
        <button
          type="button"
          className="tab-close no-drag"
          aria-label="Fechar aba"
          onClick={(event) => {
            event.stopPropagation();
            onClose(tab.id);
          }}
        >
          <CloseIcon size={12} />
        </button>
      </span>
    </div>
  );
});
