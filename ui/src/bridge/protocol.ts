// What the page and its host say to each other: the messages the page posts, the
// arguments of the host's calls into the page, and the objects the page bridge puts on
// the window. src/host/bridge_protocol.hpp names the same for the host; the protocol
// test holds the two together.

/** The script message handler the page posts to. */
export const MESSAGE_HANDLER = 'morvalen';

/** The marks in the injected script the host writes this launch's values over. */
export const TOKEN_MARK: string = '@MORVALEN_TOKEN@';
export const AUTOMATION_MARK: string = '@MORVALEN_AUTOMATION@';
/** What the host writes over AUTOMATION_MARK when the program runs with --automation. */
export const AUTOMATION_ON = 'on';

// --- page to host: JSON text posted to the handler, each with this launch's token in `t`

/** A command call; its answer names the same id. */
export interface CallMessage {
  t: string;
  id: string;
  cmd: string;
  args: unknown;
}
/** Bytes of each session's output (by session id) the page's terminals have taken. */
export interface AckMessage {
  t: string;
  ack: Record<string, number>;
}
/** The page listens for an event the host holds back until it does. */
export interface ListeningMessage {
  t: string;
  listening: string;
}
export type PageMessage = CallMessage | AckMessage | ListeningMessage;

/** The events the host holds back until the page listens for them. */
export const HELD_EVENTS: readonly string[] = ['open-cwd'];

// --- host to page: the arguments of its calls into the page, `items[0]` … `items[count - 1]`

export interface ItemList<T> {
  items: Record<string, T>;
  count: number;
}
/** One event: its name, and its payload as a value (`d`) or as JSON text (`j`). */
export interface EventItem {
  e: string;
  d?: unknown;
  j?: string;
}
/** One answer: the call's id, and its reply as JSON text. */
export interface AnswerItem {
  i: string;
  r: string;
}
/** A call's reply. */
export type Reply = { ok: true; value: unknown } | { ok: false; error: string };

// --- the objects on the window

/** window.__morvalen: what the page calls. */
export interface PageApi {
  /** A command call; rejects with the host's error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
  ack(counts: Record<string, number>): void;
  /** Whether the program runs with --automation (window tests, benchmarks). */
  readonly automation: boolean;
}

/** window.__morvalen_host: what the host calls. */
export interface HostApi {
  /** Delivers events in order: [name, payload] each. */
  emit(batch: [string, unknown][]): void;
  /** Settles calls: [id, reply text] each; an id this page is not waiting for settles nothing. */
  answer(answers: [string, string][]): void;
  hasListener(event: string): boolean;
  /** emit and answer for the host's item lists. */
  emitItems(items: Record<string, EventItem>, count: number): void;
  answerItems(items: Record<string, AnswerItem>, count: number): void;
}
