import { invoke } from './bridge';
import type { AppConfigSnapshot, TabInfo } from './types';

export const getAppConfig = () => invoke<AppConfigSnapshot>('get_app_config');
export const listTabs = () => invoke<TabInfo[]>('list_tabs');
// New tabs always open the home URL; the chrome never names one.
export const createTab = (..._ignored: unknown[]) => invoke<TabInfo>('create_tab', { url: null });
export const closeTab = (tabId: string) => invoke('close_tab', { tabId });
export const activateTab = (tabId: string) => invoke('activate_tab', { tabId });
export const moveTab = (tabId: string, newIndex: number) => invoke('move_tab', { tabId, newIndex });
export const goBack = () => invoke('go_back');
export const goForward = () => invoke('go_forward');
export const reloadTab = () => invoke('reload_tab');
export const goHome = () => invoke('go_home');
export const windowMinimize = () => invoke('window_minimize');
export const windowToggleMaximize = () => invoke('window_toggle_maximize');
export const windowClose = () => invoke('window_close');
