import { BackIcon, ForwardIcon, HomeIcon, ReloadIcon, StopIcon } from '../icons/icons';

export interface ToolbarProps {
  onBack: () => void;
  onForward: () => void;
  onReload: () => void;
  onHome: () => void;
  canGoBack?: boolean;
  canGoForward?: boolean;
  isLoading?: boolean;
}

export function Toolbar({
  onBack,
  onForward,
  onReload,
  onHome,
  canGoBack = true,
  canGoForward = true,
  isLoading = false,
}: ToolbarProps) {
  return (
    <div className="toolbar-row no-drag">
      <div className="toolbar-nav">
        <div className="toolbar-nav-group">
          <button type="button" className="toolbar-btn" aria-label="Voltar" disabled={!canGoBack} onClick={onBack}>
            <BackIcon />
          </button>
          <button
            type="button"
            className="toolbar-btn"
            aria-label="Avançar"
            disabled={!canGoForward}
            onClick={onForward}
          >
            <ForwardIcon />
          </button>
        </div>
        <div className="toolbar-nav-group">
          {/* No command stops a load: "Parar" reloads like "Recarregar". */}
          <button
            type="button"
            className="toolbar-btn"
            aria-label={isLoading ? 'Parar' : 'Recarregar'}
            onClick={onReload}
          >
            {isLoading ? <StopIcon /> : <ReloadIcon />}
          </button>
          <button type="button" className="toolbar-btn" aria-label="Início" onClick={onHome}>
            <HomeIcon />
          </button>
        </div>
      </div>
      <div className="toolbar-ghost-omnibox" aria-hidden="true" />
    </div>
  );
}
