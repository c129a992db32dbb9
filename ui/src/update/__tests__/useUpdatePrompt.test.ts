import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../test/fakeBridge';
import { useUpdatePrompt } from '../useUpdatePrompt';

const UPDATE_COMMANDS = ['updater:check', 'updater:download_and_install', 'process:restart'];

async function announce(version: unknown, setup: (bridge: FakeBridge) => void, accept: boolean) {
  const bridge = new FakeBridge().install();
  setup(bridge);
  const confirm = vi.spyOn(window, 'confirm').mockReturnValue(accept);
  const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
  const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  const hook = renderHook(() => useUpdatePrompt());
  await act(async () => {});
  await act(async () => bridge.emit('update:available', version));
  return { bridge, confirm, alert, consoleError, hook };
}

describe('useUpdatePrompt', () => {
  it('asks with the version exactly as received', async () => {
    const { confirm } = await announce('0.2.0-beta.1', () => {}, false);
    expect(confirm).toHaveBeenCalledWith(
      'Atualização 0.2.0-beta.1 disponível para o Nuvra - ERP.\n\nInstalar agora?',
    );
  });

  const cases: {
    name: string;
    accept: boolean;
    failing?: string;
    checkAnswer?: unknown;
    commands: string[];
    alerted: boolean;
  }[] = [
    { name: 'declined: nothing', accept: false, commands: [], alerted: false },
    {
      name: 'accepted: check, install, restart',
      accept: true,
      checkAnswer: { version: '0.1.3' },
      commands: UPDATE_COMMANDS,
      alerted: false,
    },
    { name: 'no update after all: silent', accept: true, checkAnswer: null, commands: ['updater:check'], alerted: false },
    { name: 'check fails', accept: true, failing: 'updater:check', commands: ['updater:check'], alerted: true },
    {
      name: 'install fails',
      accept: true,
      checkAnswer: { version: '0.1.3' },
      failing: 'updater:download_and_install',
      commands: UPDATE_COMMANDS.slice(0, 2),
      alerted: true,
    },
    {
      name: 'restart fails',
      accept: true,
      checkAnswer: { version: '0.1.3' },
      failing: 'process:restart',
      commands: UPDATE_COMMANDS,
      alerted: true,
    },
  ];

  it.each(cases)('$name', async ({ accept, failing, checkAnswer, commands, alerted }) => {
    const { bridge, alert, consoleError } = await announce(
      '0.1.3',
      (b) => {
        b.respond('updater:check', () => checkAnswer ?? null);
        if (failing)
          b.respond(failing, () => {
            throw 'network down';
          });
      },
      accept,
    );
    await act(async () => {});
    expect(bridge.commandNames()).toEqual(commands);
    expect(bridge.calls.filter((c) => c.name.startsWith('updater:') || c.name.startsWith('process:')).map((c) => c.args))
      .toEqual(commands.map(() => ({})));
    if (alerted) {
      expect(consoleError).toHaveBeenCalledWith('[updater] install failed', 'network down');
      expect(alert).toHaveBeenCalledWith('Não foi possível instalar a atualização. Tente pelo menu do tray.');
    } else {
      expect(alert).not.toHaveBeenCalled();
      expect(consoleError).not.toHaveBeenCalled();
    }
  });

  it('asks once per announcement and stops listening on unmount', async () => {
    const { bridge, confirm, hook } = await announce('0.1.3', () => {}, false);
    await act(async () => bridge.emit('update:available', '0.1.4'));
    expect(confirm).toHaveBeenCalledTimes(2);
    hook.unmount();
    expect(bridge.listenedEvents()).toEqual([]);
  });
});
