// A stand-in for ../bridge in unit tests. Use it with
//   vi.mock('<path>/bridge', () => import('<path>/test/fakeBridge'));
// and drive it through `fakeHost`: set replies per command, emit events,
// read the recorded calls. Call `fakeHost.reset()` in beforeEach.

import type * as Real from '../bridge';
import type {
  CloseRequest,
  DragDropEvent,
  MessageOptions,
  OpenDialogOptions,
  SaveDialogOptions,
  SshClosedEvent,
  SshDataEvent,
  Unlisten,
} from '../bridge';

export type { Unlisten } from '../bridge';

type Reply = (args: Record<string, unknown>) => unknown;
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

class FakeHost {
  /** Every command and plugin call, its arguments as they would cross as JSON. */
  calls: Call[] = [];
  notifications: { title: string; body: string }[] = [];
  notificationPermission = true;
  automation = false;
  /** Session output the page said it has taken, per session. */
  acked = new Map<string, number>();
  private replies = new Map<string, Reply>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private failingListens = new Map<string, string>();

  /** The reply of a command: a value, or a function of the arguments (it may
   *  throw a text or return a promise). Commands without a reply give null. */
  reply(cmd: string, value: unknown): this {
    this.replies.set(cmd, typeof value === 'function' ? (value as Reply) : () => value);
    return this;
  }

  /** Makes a command reject with the text. */
  fail(cmd: string, text: string): this {
    this.replies.set(cmd, () => {
      throw text;
    });
    return this;
  }

  /** Makes listening to the event reject with the text. */
  failListen(event: string, text: string): this {
    this.failingListens.set(event, text);
    return this;
  }

  /** Delivers an event payload to every listener of the event. */
  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** The argument objects of every call of one command, in order. */
  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  reset(): void {
    this.calls = [];
    this.notifications = [];
    this.notificationPermission = true;
    this.automation = false;
    this.acked.clear();
    this.replies.clear();
    this.listeners.clear();
    this.failingListens.clear();
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const json = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ cmd, args: json });
    const r = this.replies.get(cmd);
    if (!r) return null;
    try {
      return await r(json);
    } catch (e) {
      throw typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
    }
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    const failure = this.failingListens.get(event);
    if (failure !== undefined) throw failure;
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const own = (p: unknown) => handler(p);
    set.add(own);
    return () => {
      set!.delete(own);
    };
  }
}

export const fakeHost = new FakeHost();

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return fakeHost.invoke(cmd, args) as Promise<T>;
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  return fakeHost.listen(event, handler);
}

export function underAutomation(): boolean {
  return fakeHost.automation;
}

export function ackOutput(sessionId: string, bytes: number): void {
  if (bytes > 0) fakeHost.acked.set(sessionId, (fakeHost.acked.get(sessionId) ?? 0) + bytes);
}

export function onSshData(handler: (e: SshDataEvent) => void): Promise<Unlisten> {
  return listen('ssh-data', (p) => handler(p as SshDataEvent));
}

export function onSshClosed(handler: (e: SshClosedEvent) => void): Promise<Unlisten> {
  return listen('ssh-closed', (p) => handler(p as SshClosedEvent));
}

export function onOpenCwd(handler: (folder: string) => void): Promise<Unlisten> {
  return listen('open-cwd', (p) => {
    if (typeof p === 'string') handler(p);
  });
}

/** Emit "close-requested" (payload null) to run the handler; unless it calls
 *  preventDefault, a plugin:window|destroy call is recorded. */
export function onCloseRequested(handler: (e: CloseRequest) => void | Promise<void>): Promise<Unlisten> {
  return listen('close-requested', async () => {
    let prevented = false;
    await handler({ preventDefault: () => (prevented = true) });
    if (!prevented) await destroyWindow().catch(() => {});
  });
}

/** Like the host: emit "drag-enter" {paths, position}, "drag-leave" (null) and
 *  "drag-drop" {paths, position}. */
export async function onDragDrop(handler: (e: DragDropEvent) => void): Promise<Unlisten> {
  type Drop = { paths: string[]; position: { x: number; y: number } };
  const stops = [
    await listen('drag-enter', (p) => handler({ type: 'enter', ...(p as Drop) })),
    await listen('drag-leave', () => handler({ type: 'leave' })),
    await listen('drag-drop', (p) => handler({ type: 'drop', ...(p as Drop) })),
  ];
  return () => stops.forEach((stop) => stop());
}

export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return ((await invoke('plugin:dialog|open', { ...options })) ?? null) as string | string[] | null;
}

export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return ((await invoke('plugin:dialog|save', { ...options })) ?? null) as string | null;
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke('plugin:dialog|message', { message: text, ...options });
}

/** Answers false unless a reply for plugin:dialog|confirm is set. */
export async function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  return (await invoke('plugin:dialog|confirm', { message: text, ...options })) === true;
}

export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path });
}

export async function readClipboardText(): Promise<string | null> {
  return ((await invoke('plugin:clipboard|read_text', {})) ?? null) as string | null;
}

export async function writeClipboardText(text: string): Promise<void> {
  await invoke('plugin:clipboard|write_text', { text });
}

export async function setWindowTitle(title: string): Promise<void> {
  await invoke('plugin:window|set_title', { title });
}

export async function destroyWindow(): Promise<void> {
  await invoke('plugin:window|destroy', {});
}

export async function ensureNotificationPermission(): Promise<boolean> {
  return fakeHost.notificationPermission;
}

export function showNotification(title: string, body: string): void {
  fakeHost.notifications.push({ title, body });
}

// Compile-time check that this fake offers every function of the real module.
const everyExport: { [K in keyof typeof Real]: (typeof Real)[K] } = {
  invoke,
  listen,
  underAutomation,
  ackOutput,
  onSshData,
  onSshClosed,
  onOpenCwd,
  onCloseRequested,
  onDragDrop,
  openDialog,
  saveDialog,
  message,
  confirm,
  openPath,
  readClipboardText,
  writeClipboardText,
  setWindowTitle,
  destroyWindow,
  ensureNotificationPermission,
  showNotification,
};
void everyExport;
