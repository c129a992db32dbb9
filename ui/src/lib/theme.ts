import type { Theme } from './types';

/** Normalises a theme value and mirrors it on the root element. */
export function applyTheme(theme: unknown): Theme {
  const result: Theme = theme === 'dark' ? 'dark' : 'light';
  document.documentElement.setAttribute('data-theme', result);
  return result;
}
