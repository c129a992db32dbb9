import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { TabInfo } from '../../lib/types';
import { FakeBridge, tab } from '../../test/fakeBridge';
import { useTabsStore } from '../useTabsStore';

const SNAPSHOT = { name: 'Nuvra - ERP', home_url: 'https://erp.example/', theme: 'light', platform: 'linux' };
const TAB_EVENTS = [
  'chrome:theme-changed',
  'tab:created',
  'tab:updated',
  'tab:closed',
  'tab:activated',
  'tab:reordered',
];

async function mountStore(tabs: TabInfo[], snapshot = SNAPSHOT) {
  const bridge = new FakeBridge()
    .install()
    .respond('get_app_config', () => snapshot)
    .respond('list_tabs', () => tabs);
  const hook = renderHook(() => useTabsStore());
  await waitFor(() => expect(hook.result.current.ready).toBe(true));
  return { bridge, hook };
}

const flush = () => act(async () => {});

describe('initial load', () => {
  it('asks for the config and the tabs, then subscribes to the six events in order', async () => {
    const { bridge, hook } = await mountStore([tab('a', { active: true })], { ...SNAPSHOT, theme: 'dark' });
    expect(bridge.commandNames()).toEqual(['get_app_config', 'list_tabs']);
    expect(bridge.listenedEvents()).toEqual(TAB_EVENTS);
    expect(hook.result.current.config).toEqual({ ...SNAPSHOT, theme: 'dark' });
    expect(hook.result.current.tabs.map((t) => t.id)).toEqual(['a']);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('normalises an unknown configured theme to light', async () => {
    const { hook } = await mountStore([], { ...SNAPSHOT, theme: 'sepia' });
    expect(hook.result.current.config?.theme).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it.each(['get_app_config', 'list_tabs'])('stays unready for good when %s fails', async (failing) => {
    const bridge = new FakeBridge()
      .install()
      .respond('get_app_config', () => SNAPSHOT)
      .respond('list_tabs', () => [tab('a')])
      .respond(failing, () => {
        throw 'falhou';
      });
    const hook = renderHook(() => useTabsStore());
    await flush();
    expect(hook.result.current.ready).toBe(false);
    expect(hook.result.current.config).toBeNull();
    expect(bridge.listenedEvents()).toEqual(TAB_EVENTS);
  });

  it('applies events that come before the load, then takes the loaded list whole', async () => {
    let answerTabs: (tabs: TabInfo[]) => void = () => {};
    const bridge = new FakeBridge()
      .install()
      .respond('get_app_config', () => SNAPSHOT)
      .respond('list_tabs', () => new Promise<TabInfo[]>((resolve) => (answerTabs = resolve)));
    const hook = renderHook(() => useTabsStore());
    await flush();

    act(() => bridge.emit('tab:created', tab('early', { active: true })));
    act(() => bridge.emit('chrome:theme-changed', { theme: 'dark' }));
    expect(hook.result.current.tabs.map((t) => t.id)).toEqual(['early']);
    expect(hook.result.current.config).toBeNull();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');

    answerTabs([tab('a'), tab('b', { active: true })]);
    await waitFor(() => expect(hook.result.current.ready).toBe(true));
    expect(hook.result.current.tabs.map((t) => t.id)).toEqual(['a', 'b']);
    expect(hook.result.current.config?.theme).toBe('light');
  });

  it('drops every subscription on unmount, also those answered afterwards', async () => {
    const bridge = new FakeBridge()
      .install()
      .respond('get_app_config', () => SNAPSHOT)
      .respond('list_tabs', () => []);
    const hook = renderHook(() => useTabsStore());
    hook.unmount();
    await flush();
    expect(bridge.calls.filter((call) => call.name === 'event:unlisten')).toHaveLength(6);
    expect(bridge.listenedEvents()).toEqual([]);
  });
});

describe('tab events', () => {
  const A = tab('a', { active: true });
  const B = tab('b');
  const C = tab('c');

  const cases: { name: string; event: string; payload: unknown; expected: Partial<TabInfo>[] }[] = [
    {
      name: 'created: appended active, the others inactive',
      event: 'tab:created',
      payload: tab('d', { active: true }),
      expected: [
        { id: 'a', active: false },
        { id: 'b', active: false },
        { id: 'c', active: false },
        { id: 'd', active: true },
      ],
    },
    {
      name: 'created with a known id: moved to the end',
      event: 'tab:created',
      payload: { ...B, title: 'Nova aba', active: true },
      expected: [
        { id: 'a', active: false },
        { id: 'c', active: false },
        { id: 'b', active: true, title: 'Nova aba' },
      ],
    },
    {
      name: 'updated: the entry replaced whole',
      event: 'tab:updated',
      payload: { ...B, title: 'Pedidos', loading: true, url: 'https://erp.example/pedidos' },
      expected: [
        { id: 'a', active: true },
        { id: 'b', title: 'Pedidos', loading: true, url: 'https://erp.example/pedidos' },
        { id: 'c' },
      ],
    },
    {
      name: 'updated with an unknown id: not added',
      event: 'tab:updated',
      payload: tab('z'),
      expected: [{ id: 'a' }, { id: 'b' }, { id: 'c' }],
    },
    {
      name: 'closed: removed',
      event: 'tab:closed',
      payload: 'b',
      expected: [{ id: 'a' }, { id: 'c' }],
    },
    {
      name: 'closed with an unknown id: unchanged',
      event: 'tab:closed',
      payload: 'z',
      expected: [{ id: 'a' }, { id: 'b' }, { id: 'c' }],
    },
    {
      name: 'activated: only that tab active, titles kept',
      event: 'tab:activated',
      payload: { ...C, title: 'ignored', active: true },
      expected: [
        { id: 'a', active: false },
        { id: 'b', active: false },
        { id: 'c', active: true, title: C.title },
      ],
    },
    {
      name: 'activated with an unknown id: no tab active',
      event: 'tab:activated',
      payload: tab('z', { active: true }),
      expected: [
        { id: 'a', active: false },
        { id: 'b', active: false },
        { id: 'c', active: false },
      ],
    },
    {
      name: 'reordered: the list taken as sent',
      event: 'tab:reordered',
      payload: [C, A, B],
      expected: [{ id: 'c' }, { id: 'a' }, { id: 'b' }],
    },
    {
      name: 'a payload of the wrong shape changes nothing',
      event: 'tab:created',
      payload: null,
      expected: [{ id: 'a' }, { id: 'b' }, { id: 'c' }],
    },
  ];

  it.each(cases)('$name', async ({ event, payload, expected }) => {
    const { bridge, hook } = await mountStore([A, B, C]);
    act(() => bridge.emit(event, payload));
    const tabs = hook.result.current.tabs;
    expect(tabs).toHaveLength(expected.length);
    expected.forEach((fields, i) => expect(tabs[i]).toMatchObject(fields));
  });

  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['DARK', 'light'],
    [undefined, 'light'],
  ])('theme %s becomes %s on the root and in the config', async (theme, expected) => {
    const { bridge, hook } = await mountStore([A], { ...SNAPSHOT, theme: expected === 'dark' ? 'light' : 'dark' });
    act(() => bridge.emit('chrome:theme-changed', { theme }));
    expect(hook.result.current.config?.theme).toBe(expected);
    expect(document.documentElement.getAttribute('data-theme')).toBe(expected);
  });

  it('leaves the list alone when an action is invoked', async () => {
    const { bridge, hook } = await mountStore([A, B]);
    act(() => {
      hook.result.current.closeTab('a');
      hook.result.current.moveTab('b', 0);
      hook.result.current.newTab();
    });
    await flush();
    expect(hook.result.current.tabs).toEqual([A, B]);
    expect(bridge.calls.slice(-3)).toEqual([
      { name: 'close_tab', args: { tabId: 'a' } },
      { name: 'move_tab', args: { tabId: 'b', newIndex: 0 } },
      { name: 'create_tab', args: { url: null } },
    ]);
  });
});

describe('keyboard shortcuts', () => {
  const cases: {
    name: string;
    init: KeyboardEventInit;
    tabs: TabInfo[];
    commands: { name: string; args: Record<string, unknown> }[];
    prevented: boolean;
  }[] = [
    {
      name: 'Ctrl+t creates a tab, then refreshes',
      init: { key: 't', ctrlKey: true },
      tabs: [tab('a', { active: true })],
      commands: [{ name: 'create_tab', args: { url: null } }, { name: 'list_tabs', args: {} }],
      prevented: true,
    },
    {
      name: 'Meta+t creates a tab, then refreshes',
      init: { key: 't', metaKey: true },
      tabs: [],
      commands: [{ name: 'create_tab', args: { url: null } }, { name: 'list_tabs', args: {} }],
      prevented: true,
    },
    {
      name: 'Ctrl+w closes the active tab, then refreshes',
      init: { key: 'w', ctrlKey: true },
      tabs: [tab('a'), tab('b', { active: true })],
      commands: [{ name: 'close_tab', args: { tabId: 'b' } }, { name: 'list_tabs', args: {} }],
      prevented: true,
    },
    {
      name: 'Meta+w without an active tab only cancels the key',
      init: { key: 'w', metaKey: true },
      tabs: [tab('a')],
      commands: [],
      prevented: true,
    },
    {
      name: 'Shift+Meta+T does nothing',
      init: { key: 'T', metaKey: true, shiftKey: true },
      tabs: [tab('a', { active: true })],
      commands: [],
      prevented: false,
    },
    {
      name: 't without a modifier does nothing',
      init: { key: 't' },
      tabs: [tab('a', { active: true })],
      commands: [],
      prevented: false,
    },
    {
      name: 'Alt+w does nothing',
      init: { key: 'w', altKey: true },
      tabs: [tab('a', { active: true })],
      commands: [],
      prevented: false,
    },
  ];

  it.each(cases)('$name', async ({ init, tabs, commands, prevented }) => {
    const refreshed = [tab('fresh', { active: true })];
    const { bridge, hook } = await mountStore(tabs);
    bridge.respond('list_tabs', () => refreshed);
    const before = bridge.calls.length;

    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(event));
    await flush();

    expect(event.defaultPrevented).toBe(prevented);
    expect(bridge.calls.slice(before)).toEqual(commands);
    if (commands.length > 0) expect(hook.result.current.tabs).toEqual(refreshed);
  });

  it('runs no refresh after a failing shortcut command', async () => {
    const { bridge } = await mountStore([tab('a', { active: true })]);
    bridge.respond('close_tab', () => {
      throw 'aba não encontrada';
    });
    const before = bridge.calls.length;
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', ctrlKey: true })));
    await flush();
    expect(bridge.calls.slice(before).map((call) => call.name)).toEqual(['close_tab']);
  });

  it('closes the tab an event marked active, before the load has answered', async () => {
    const bridge = new FakeBridge()
      .install()
      .respond('get_app_config', () => new Promise(() => {}))
      .respond('list_tabs', () => []);
    renderHook(() => useTabsStore());
    await flush();
    act(() => bridge.emit('tab:created', tab('n', { active: true })));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', metaKey: true })));
    await flush();
    expect(bridge.calls.filter((call) => call.name === 'close_tab')).toEqual([
      { name: 'close_tab', args: { tabId: 'n' } },
    ]);
  });
});
