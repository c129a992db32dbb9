import type { IpcInterface } from '../lib/bridge';
import type { TabInfo } from '../lib/types';

export interface Invocation {
  name: string;
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>) => unknown;

/**
 * Stands in for the framework's page-side interface: records every call,
 * answers commands from responders and delivers emitted events to listeners.
 */
export class FakeBridge implements IpcInterface {
  readonly calls: Invocation[] = [];
  private readonly responders = new Map<string, Responder>();
  private readonly callbacks = new Map<number, (message: unknown) => void>();
  private readonly listeners = new Map<number, { event: string; handler: number }>();
  private nextId = 1;

  install(): this {
    window.__ipc__ = this;
    return this;
  }

  /** Answers `name` with the responder's value; a thrown error or rejected promise rejects the call. */
  respond(name: string, responder: Responder): this {
    this.responders.set(name, responder);
    return this;
  }

  commandNames(): string[] {
    return this.calls.filter((call) => !call.name.startsWith('event:')).map((call) => call.name);
  }

  listenedEvents(): string[] {
    return [...this.listeners.values()].map((listener) => listener.event);
  }

  eventIds(): number[] {
    return [...this.listeners.keys()];
  }

  /** Runs a registered callback directly, as a message already under way would. */
  deliverTo(handler: number, message: unknown): void {
    this.callbacks.get(handler)?.(message);
  }

  emit(event: string, payload: unknown): void {
    for (const [id, listener] of this.listeners) {
      if (listener.event === event) this.callbacks.get(listener.handler)?.({ event, id, payload });
    }
  }

  transformCallback<M>(callback: (message: M) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback as (message: unknown) => void);
    return id;
  }

  invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    if (name === 'event:listen') {
      const eventId = this.nextId++;
      this.listeners.set(eventId, { event: args.event as string, handler: args.handler as number });
      return Promise.resolve(eventId);
    }
    if (name === 'event:unlisten') {
      this.listeners.delete(args.eventId as number);
      return Promise.resolve(null);
    }
    const responder = this.responders.get(name);
    try {
      return Promise.resolve(responder ? responder(args) : null);
    } catch (error) {
      return Promise.reject(error);
    }
  }
}

export function tab(id: string, overrides: Partial<TabInfo> = {}): TabInfo {
  return {
    id,
    title: `Título ${id}`,
    url: `https://erp.example/${id}`,
    loading: false,
    canGoBack: true,
    canGoForward: true,
    active: false,
    ...overrides,
  };
}
