import type { MouseEvent, ReactNode } from 'react';
import { CloseGlyph, MaximizeGlyph, MinimizeGlyph } from '../icons/icons';
import * as commands from '../lib/commands';

export interface WindowControlsProps {
  platform: string;
}

interface WindowButton {
  kind: 'minimize' | 'maximize' | 'close';
  label: string;
  command: () => Promise<unknown>;
  glyph: ReactNode;
}

const BUTTONS: WindowButton[] = [
  { kind: 'minimize', label: 'Minimizar', command: commands.windowMinimize, glyph: <MinimizeGlyph /> },
  { kind: 'maximize', label: 'Maximizar', command: commands.windowToggleMaximize, glyph: <MaximizeGlyph /> },
  { kind: 'close', label: 'Fechar', command: commands.windowClose, glyph: <CloseGlyph /> },
];

/** The page's own window buttons; macOS keeps its native ones instead. */
export function WindowControls({ platform }: WindowControlsProps) {
  if (platform === 'macos') return null;

  // Acting on the press, not the click, as native title-bar buttons feel.
  const press = (command: () => Promise<unknown>) => (event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    event.stopPropagation();
    command().catch(() => {});
  };

  return (
    <div className="window-controls windows no-drag">
      {BUTTONS.map(({ kind, label, command, glyph }) => (
        <button key={kind} type="button" className={`win-btn ${kind}`} aria-label={label} onMouseDown={press(command)}>
          {glyph}
        </button>
      ))}
    </div>
  );
}
