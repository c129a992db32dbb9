import { describe, expect, it, vi } from 'vitest';
import { invoke, listen } from '../bridge';
import { FakeBridge } from '../../test/fakeBridge';

describe('invoke', () => {
  it('passes the name and arguments and resolves with the answer', async () => {
    const bridge = new FakeBridge().install().respond('list_tabs', () => ['x']);
    await expect(invoke('list_tabs')).resolves.toEqual(['x']);
    await invoke('close_tab', { tabId: 't1' });
    expect(bridge.calls).toEqual([
      { name: 'list_tabs', args: {} },
      { name: 'close_tab', args: { tabId: 't1' } },
    ]);
  });

  it('rejects with the error value of the command', async () => {
    new FakeBridge().install().respond('activate_tab', () => {
      throw 'aba não encontrada';
    });
    await expect(invoke('activate_tab', { tabId: 'nope' })).rejects.toBe('aba não encontrada');
  });

  it('rejects instead of throwing when the bridge is missing', async () => {
    await expect(invoke('list_tabs')).rejects.toThrow();
    await expect(listen('tab:created', () => {})).rejects.toThrow();
  });
});

describe('listen', () => {
  it('registers a callback handler for the event and delivers payloads', async () => {
    const bridge = new FakeBridge().install();
    const received = vi.fn();
    await listen('tab:closed', received);

    const listenCall = bridge.calls.find((call) => call.name === 'event:listen');
    expect(listenCall?.args).toEqual({ event: 'tab:closed', handler: expect.any(Number) });
    bridge.emit('tab:closed', 'tab-1');
    bridge.emit('tab:created', { id: 'other' });
    expect(received.mock.calls).toEqual([['tab-1']]);
  });

  it('unlistens with the event id the core gave and ignores messages still under way', async () => {
    const bridge = new FakeBridge().install();
    const received = vi.fn();
    const unlisten = await listen('update:available', received);
    const [eventId] = bridge.eventIds();
    const handler = bridge.calls[0]!.args.handler as number;

    unlisten();
    unlisten();
    const unlistens = bridge.calls.filter((call) => call.name === 'event:unlisten');
    expect(unlistens.map((call) => call.args)).toEqual([{ event: 'update:available', eventId }]);
    bridge.deliverTo(handler, { event: 'update:available', id: eventId, payload: '0.1.3' });
    expect(received).not.toHaveBeenCalled();
  });
});
