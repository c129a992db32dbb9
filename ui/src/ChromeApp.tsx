import { TabStrip } from './tabs/TabStrip';
import { Toolbar } from './toolbar/Toolbar';
import { WindowControls } from './toolbar/WindowControls';
import { activeTab } from './store/tabEvents';
import { useTabsStore } from './store/useTabsStore';
import { useUpdatePrompt } from './update/useUpdatePrompt';

export function ChromeApp() {
  const store = useTabsStore();
  useUpdatePrompt();

  const { config, ready, tabs } = store;
  if (!ready || !config) return null;

  const active = activeTab(tabs);
  return (
    <div
      className="chrome-shell"
      data-platform={config.platform}
      data-theme={config.theme === 'dark' ? 'dark' : 'light'}
    >
      <div className="chrome-tab-strip">
        <TabStrip
          tabs={tabs}
          onSelect={(tabId) => store.activateTab(tabId)}
          onClose={(tabId) => store.closeTab(tabId)}
          onNewTab={() => store.newTab()}
          onMoveTab={(tabId, newIndex) => store.moveTab(tabId, newIndex)}
        />
        {config.platform !== 'macos' && <WindowControls platform={config.platform} />}
      </div>
      <Toolbar
        onBack={store.goBack}
        onForward={store.goForward}
        onReload={store.reloadTab}
        onHome={store.goHome}
        canGoBack={active?.canGoBack}
        canGoForward={active?.canGoForward}
        isLoading={active?.loading}
      />
    </div>
  );
}
