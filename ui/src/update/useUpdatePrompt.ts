import { useEffect } from 'react';
import { invoke, listen } from '../lib/bridge';

export function updatePromptText(version: unknown): string {
  return `Atualização ${String(version)} disponível para o Nuvra - ERP.\n\nInstalar agora?`;
}

export const UPDATE_FAILED_TEXT = 'Não foi possível instalar a atualização. Tente pelo menu do tray.';

/** Asks the user about an announced update and, on consent, installs it and restarts. */
export async function promptForUpdate(version: unknown): Promise<void> {
  if (!window.confirm(updatePromptText(version))) return;
  try {
    const update = await invoke<unknown>('updater:check', {});
    if (update === null || update === undefined) return;
    await invoke('updater:download_and_install', {});
    await invoke('process:restart', {});
  } catch (error) {
    console.error('[updater] install failed', error);
    window.alert(UPDATE_FAILED_TEXT);
  }
}

export function useUpdatePrompt(): void {
  useEffect(() => {
    let disposed = false;
    let unlisten: (() => void) | null = null;
    listen<unknown>('update:available', (version) => {
      void promptForUpdate(version);
    })
      .then((stop) => {
        // Unmounted before the core answered: drop the listener at once.
        if (disposed) stop();
        else unlisten = stop;
      })
      .catch(() => {});
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, []);
}
