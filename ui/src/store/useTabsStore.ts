import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { listen, type Unlisten } from '../lib/bridge';
import * as commands from '../lib/commands';
import { applyTheme } from '../lib/theme';
import type { AppConfigSnapshot, TabInfo, ThemeChangedPayload } from '../lib/types';
import {
  activeTab,
  onTabActivated,
  onTabClosed,
  onTabCreated,
  onTabReordered,
  onTabUpdated,
} from './tabEvents';

export interface TabsStore {
  tabs: TabInfo[];
  config: AppConfigSnapshot | null;
  ready: boolean;
  activateTab: (tabId: string) => void;
  closeTab: (tabId: string) => void;
  newTab: () => void;
  moveTab: (tabId: string, newIndex: number) => void;
  goBack: () => void;
  goForward: () => void;
  reloadTab: () => void;
  goHome: () => void;
}

// The page shows no command errors; a failed action simply leaves the list as it is.
const ignore = () => {};
const fireAndForget =
  <A extends unknown[]>(command: (...args: A) => Promise<unknown>) =>
  (...args: A) => {
    command(...args).catch(ignore);
  };

const activateTab = fireAndForget(commands.activateTab);
const closeTab = fireAndForget(commands.closeTab);
const newTab = fireAndForget(() => commands.createTab());
const moveTab = fireAndForget(commands.moveTab);
const goBack = fireAndForget(commands.goBack);
const goForward = fireAndForget(commands.goForward);
const reloadTab = fireAndForget(commands.reloadTab);
const goHome = fireAndForget(commands.goHome);

export function useTabsStore(): TabsStore {
  const [tabs, setTabs] = useState<TabInfo[]>([]);
  const [config, setConfig] = useState<AppConfigSnapshot | null>(null);
  const [ready, setReady] = useState(false);

  // The shortcuts act on the list current at the key press.
  const tabsRef = useRef(tabs);
  useLayoutEffect(() => {
    tabsRef.current = tabs;
  }, [tabs]);

  const mountedRef = useRef(false);
  const refresh = useCallback(() => {
    commands
      .listTabs()
      .then((list) => {
        if (mountedRef.current) setTabs(list);
      })
      .catch(ignore);
  }, []);

  useEffect(() => {
    mountedRef.current = true;
    let cancelled = false;

    Promise.all([commands.getAppConfig(), commands.listTabs()])
      .then(([snapshot, list]) => {
        if (cancelled) return;
        const theme = applyTheme(snapshot.theme);
        setConfig({ ...snapshot, theme });
        setTabs(list);
        setReady(true);
      })
      .catch(ignore);

    const subscriptions: Promise<Unlisten>[] = [
      listen<ThemeChangedPayload>('chrome:theme-changed', (payload) => {
        const theme = applyTheme(payload?.theme);
        setConfig((current) => (current ? { ...current, theme } : current));
      }),
      listen('tab:created', (payload) => setTabs((list) => onTabCreated(list, payload))),
      listen('tab:updated', (payload) => setTabs((list) => onTabUpdated(list, payload))),
      listen('tab:closed', (payload) => setTabs((list) => onTabClosed(list, payload))),
      listen('tab:activated', (payload) => setTabs((list) => onTabActivated(list, payload))),
      listen('tab:reordered', (payload) => setTabs((list) => onTabReordered(list, payload))),
    ];
    // Without a reachable core the subscriptions fail quietly, like the load.
    for (const subscription of subscriptions) subscription.catch(ignore);

    return () => {
      cancelled = true;
      mountedRef.current = false;
      for (const subscription of subscriptions) {
        subscription.then((unlisten) => unlisten()).catch(ignore);
      }
    };
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!event.metaKey && !event.ctrlKey) return;
      if (event.key === 't') {
        event.preventDefault();
        commands.createTab().then(refresh, ignore);
      } else if (event.key === 'w') {
        event.preventDefault();
        const active = activeTab(tabsRef.current);
        if (active) commands.closeTab(active.id).then(refresh, ignore);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [refresh]);

  return { tabs, config, ready, activateTab, closeTab, newTab, moveTab, goBack, goForward, reloadTab, goHome };
}
