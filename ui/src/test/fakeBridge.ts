import type { IpcInterface } from '../lib/bridge';
import type { TabInfo } from '../lib/types';
import { createFakeCore } from './fakeCore.js';

export interface Invocation {
  name: string;
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>) => unknown;

/**
 * The shared fake core (fakeCore.js) as the component tests use it: answers at once, typed,
 * installed as the framework's page-side interface.
 */
export class FakeBridge implements IpcInterface {
  private readonly core = createFakeCore();

  get calls(): Invocation[] {
    return this.core.calls;
  }

  install(): this {
    window.__ipc__ = this;
    return this;
  }

  /** Answers `name` with the responder's value; a thrown error or rejected promise rejects the call. */
  respond(name: string, responder: Responder): this {
    this.core.respond(name, responder);
    return this;
  }

  commandNames(): string[] {
    return this.calls.filter((call) => !call.name.startsWith('event:')).map((call) => call.name);
  }

  listenedEvents(): string[] {
    return this.core.listenedEvents();
  }

  eventIds(): number[] {
    return this.core.eventIds();
  }

  callbackCount(): number {
    return this.core.callbackCount();
  }

  /** Runs a registered callback directly, as a message already under way would. */
  deliverTo(handler: number, message: unknown): void {
    this.core.deliverTo(handler, message);
  }

  emit(event: string, payload: unknown): void {
    this.core.emit(event, payload);
  }

  transformCallback<M>(callback: (message: M) => void): number {
    return this.core.transformCallback(callback as (message: unknown) => void);
  }

  invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    return this.core.invoke(name, args);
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
