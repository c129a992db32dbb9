// The one door to the native core: the framework injects `window.__ipc__`
// into the top frame before any page script runs.

interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

export interface IpcInterface {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback<M>(callback: (message: M) => void, once?: boolean): number;
}

declare global {
  interface Window {
    __ipc__?: IpcInterface;
  }
}

export type Unlisten = () => void;

const BRIDGE_MISSING = 'command bridge unavailable';

function ipc(): IpcInterface | undefined {
  return typeof window === 'undefined' ? undefined : window.__ipc__;
}

/** Invokes a command; resolves with its JSON answer or rejects with its error value. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject(new Error(BRIDGE_MISSING));
  try {
    return bridge.invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Subscribes to an event sent to any target. Resolves, once the core has
 * registered the listener, with the operation that removes it again.
 */
export async function listen<T>(event: string, callback: (payload: T) => void): Promise<Unlisten> {
  const bridge = ipc();
  if (!bridge) throw new Error(BRIDGE_MISSING);
  // The core may still deliver a message already under way after unlisten;
  // the flag keeps it from reaching the caller.
  let active = true;
  const handler = bridge.transformCallback((message: EventMessage<T>) => {
    if (active) callback(message.payload);
  });
  const eventId = await invoke<number>('event:listen', { event, handler });
  return () => {
    if (!active) return;
    active = false;
    invoke('event:unlisten', { event, eventId }).catch(() => {});
  };
}
