// The page's half of the bridge: window.__morvalen for the page (calls, events, output
// acknowledgements) and window.__morvalen_host for the host (events in order, answers to
// calls). The host injects it at document start into the top frame of our origin; see
// entry.ts.

import {
  HELD_EVENTS,
  MESSAGE_HANDLER,
  type AnswerItem,
  type EventItem,
  type HostApi,
  type PageApi,
  type PageMessage,
  type Reply,
} from './protocol';

interface MessageHandler {
  postMessage(body: string): void;
}

/** The parts of the window the bridge uses. */
export interface BridgeWindow {
  readonly top: unknown;
  readonly crypto: Pick<Crypto, 'getRandomValues'>;
  readonly webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  readonly __morvalen?: unknown;
}

export interface BridgeConfig {
  /** This launch's token; the host refuses messages without it. */
  token: string;
  automation: boolean;
}

export interface Bridge {
  page: PageApi;
  host: HostApi;
}

const message = (e: unknown): string =>
  String(e && typeof e === 'object' && 'message' in e && e.message ? e.message : e);

/** Puts both objects on the window; none in a frame, without the host's handler, or
 *  when the window has them already. */
export function installPageBridge(win: BridgeWindow, config: BridgeConfig): Bridge | null {
  if (win.top !== win || win.__morvalen) return null;
  const handler = win.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  if (!handler) return null;
  const post = (body: string) => handler.postMessage(body);
  const text = (m: PageMessage) => JSON.stringify(m);
  const { token } = config;

  // Calls wait here for their answers. Their ids are this page's own, so that an answer
  // meant for a page that is gone settles nothing here.
  const pending = new Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const pageId = Array.from(win.crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
  let nextCall = 1;

  function invoke(cmd: string, args?: unknown): Promise<unknown> {
    const id = `${pageId}.${nextCall++}`;
    let body: string;
    try {
      body = text({ t: token, id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(message(e));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post(body);
      } catch (e) {
        pending.delete(id);
        reject(message(e));
      }
    });
  }

  function answer(answers: [string, string][]): void {
    for (const [id, reply] of answers) {
      const call = pending.get(id);
      if (!call) continue;
      pending.delete(id);
      try {
        const r = JSON.parse(reply) as Reply;
        if (r.ok) call.resolve(r.value);
        else call.reject(r.error);
      } catch (e) {
        call.reject(message(e));
      }
    }
  }

  const listeners = new Map<number, { event: string; fn: (payload: unknown) => void }>();
  let nextListener = 1;

  function listen(event: string, fn: (payload: unknown) => void): number {
    const id = nextListener++;
    const name = String(event);
    listeners.set(id, { event: name, fn });
    if (HELD_EVENTS.includes(name)) post(text({ t: token, listening: name }));
    return id;
  }

  function unlisten(id: number): void {
    listeners.delete(id);
  }

  function ack(counts: Record<string, number>): void {
    post(text({ t: token, ack: counts }));
  }

  function emit(batch: [string, unknown][]): void {
    for (const [event, payload] of batch) {
      for (const l of Array.from(listeners.values())) {
        if (l.event !== event) continue;
        try {
          l.fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  function hasListener(event: string): boolean {
    for (const l of listeners.values()) if (l.event === event) return true;
    return false;
  }

  function emitItems(items: Record<string, EventItem>, count: number): void {
    const list: [string, unknown][] = [];
    for (let i = 0; i < count; i++) {
      const e = items[i];
      list.push([e.e, e.d !== undefined ? e.d : JSON.parse(e.j ?? 'null')]);
    }
    emit(list);
  }

  function answerItems(items: Record<string, AnswerItem>, count: number): void {
    const list: [string, string][] = [];
    for (let i = 0; i < count; i++) list.push([items[i].i, items[i].r]);
    answer(list);
  }

  const page: PageApi = Object.freeze({ invoke, listen, unlisten, ack, automation: config.automation });
  const host: HostApi = Object.freeze({ emit, answer, hasListener, emitItems, answerItems });
  Object.defineProperty(win, '__morvalen', { value: page });
  Object.defineProperty(win, '__morvalen_host', { value: host });
  return { page, host };
}
