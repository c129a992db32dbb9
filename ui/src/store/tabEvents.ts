import type { TabInfo } from '../lib/types';

// Pure list updates for the tab events. Each takes the latest list; a payload
// that is not shaped as announced changes nothing rather than breaking the page.

function isTabInfo(value: unknown): value is TabInfo {
  return typeof value === 'object' && value !== null && typeof (value as TabInfo).id === 'string';
}

export function onTabCreated(tabs: TabInfo[], payload: unknown): TabInfo[] {
  if (!isTabInfo(payload)) return tabs;
  const others = tabs.filter((tab) => tab.id !== payload.id).map((tab) => ({ ...tab, active: false }));
  return [...others, payload];
}

export function onTabUpdated(tabs: TabInfo[], payload: unknown): TabInfo[] {
  if (!isTabInfo(payload)) return tabs;
  if (!tabs.some((tab) => tab.id === payload.id)) return tabs;
  return tabs.map((tab) => (tab.id === payload.id ? payload : tab));
}

export function onTabClosed(tabs: TabInfo[], payload: unknown): TabInfo[] {
  if (typeof payload !== 'string') return tabs;
  return tabs.filter((tab) => tab.id !== payload);
}

export function onTabActivated(tabs: TabInfo[], payload: unknown): TabInfo[] {
  if (!isTabInfo(payload)) return tabs;
  return tabs.map((tab) => ({ ...tab, active: tab.id === payload.id }));
}

export function onTabReordered(tabs: TabInfo[], payload: unknown): TabInfo[] {
  return Array.isArray(payload) ? (payload as TabInfo[]) : tabs;
}

export function activeTab(tabs: readonly TabInfo[]): TabInfo | undefined {
  return tabs.find((tab) => tab.active);
}
