/** A tab as the core describes it; field order matches the core's JSON. */
export interface TabInfo {
  id: string;
  title: string;
  url: string;
  loading: boolean;
  canGoBack: boolean;
  canGoForward: boolean;
  active: boolean;
}

/** The answer of `get_app_config`. */
export interface AppConfigSnapshot {
  name: string;
  home_url: string;
  theme: string;
  platform: string;
}

export type Theme = 'light' | 'dark';

export interface ThemeChangedPayload {
  theme: string;
}
