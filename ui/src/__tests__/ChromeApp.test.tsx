import { act, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import { ChromeApp } from '../ChromeApp';
import type { TabInfo } from '../lib/types';
import { FakeBridge, tab } from '../test/fakeBridge';

function mount(platform: string, tabs: TabInfo[], theme = 'light') {
  const bridge = new FakeBridge()
    .install()
    .respond('get_app_config', () => ({ name: 'Nuvra - ERP', home_url: 'https://erp.example/', theme, platform }))
    .respond('list_tabs', () => tabs);
  const view = render(
    <StrictMode>
      <ChromeApp />
    </StrictMode>,
  );
  return { bridge, view };
}

describe('ChromeApp', () => {
  it('draws nothing until the load answers', () => {
    const { view } = mount('linux', []);
    expect(view.container.innerHTML).toBe('');
  });

  it.each([
    ['linux', true],
    ['windows', true],
    ['freebsd', true],
    ['macos', false],
  ])('on %s the window controls are drawn: %s', async (platform, drawn) => {
    const { view } = mount(platform, [tab('a', { active: true })], 'dark');
    await screen.findByRole('tablist');
    const shell = view.container.querySelector('.chrome-shell')!;
    expect(shell.getAttribute('data-platform')).toBe(platform);
    expect(shell.getAttribute('data-theme')).toBe('dark');
    const row = shell.querySelector('.chrome-tab-strip')!;
    expect([...row.children].map((c) => c.className)).toEqual(
      drawn ? ['tab-strip-container', 'window-controls windows no-drag'] : ['tab-strip-container'],
    );
    expect(shell.lastElementChild?.className).toBe('toolbar-row no-drag');
  });

  it('follows the active tab in the toolbar and routes the strip to the commands', async () => {
    const { bridge } = mount('linux', [tab('a', { active: true, loading: true }), tab('b')]);
    await screen.findByRole('button', { name: 'Parar' });

    act(() => bridge.emit('tab:activated', tab('b', { active: true })));
    await screen.findByRole('button', { name: 'Recarregar' });

    act(() => bridge.emit('tab:activated', tab('nope')));
    expect(screen.getByRole('button', { name: 'Voltar' })).toHaveProperty('disabled', false);
    expect(screen.getByRole('button', { name: 'Recarregar' })).toBeTruthy();

    const before = bridge.calls.length;
    act(() => screen.getAllByRole('tab')[1]!.click());
    act(() => screen.getByRole('button', { name: 'Nova aba' }).click());
    act(() => screen.getByRole('button', { name: 'Início' }).click());
    await waitFor(() =>
      expect(bridge.calls.slice(before)).toEqual([
        { name: 'activate_tab', args: { tabId: 'b' } },
        { name: 'create_tab', args: { url: null } },
        { name: 'go_home', args: {} },
      ]),
    );
  });

  it('is left as it was after many tabs came, loaded and went, with theme flips between', async () => {
    const { bridge, view } = mount('linux', [tab('base', { active: true })]);
    await screen.findByRole('tablist');
    const state = () => ({
      elements: view.container.getElementsByTagName('*').length,
      listened: bridge.listenedEvents().sort(),
      callbacks: bridge.callbackCount(),
    });
    const before = state();

    for (let cycle = 0; cycle < 50; cycle++) {
      const id = `t${cycle}`;
      act(() => bridge.emit('tab:created', tab(id, { active: true, loading: true })));
      act(() => bridge.emit('tab:updated', tab(id, { active: true, title: `Página ${cycle}` })));
      act(() => bridge.emit('tab:closed', id));
      act(() => bridge.emit('tab:activated', tab('base', { active: true })));
      act(() => bridge.emit('chrome:theme-changed', { theme: cycle % 2 ? 'light' : 'dark' }));
    }

    expect(screen.getAllByRole('tab').map((e) => e.dataset.tabId)).toEqual(['base']);
    expect(state()).toEqual(before);
  });
});
