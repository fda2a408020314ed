// The page's one link to its host: commands, events and the host's plugins.
// Everything else in the UI goes through these functions; tests replace this
// module with test/fakeBridge.ts.

import type { PageApi } from './bridge/protocol';
import { log } from './log';
import type { CloseReason } from './types';

export type Unlisten = () => void;

// What the page bridge (bridge/pageBridge.ts) offers; a host without output pacing or
// modes may leave out the rest.
type HostBridge = Pick<PageApi, 'invoke' | 'listen' | 'unlisten'> & Partial<Pick<PageApi, 'ack' | 'automation'>>;

declare global {
  interface Window {
    __morvalen?: HostBridge;
  }
}

function host(): HostBridge {
  const h = window.__morvalen;
  if (!h) throw 'host bridge unavailable';
  return h;
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function unexpected(cmd: string, reply: unknown): string {
  return `unexpected reply from ${cmd}: ${JSON.stringify(reply) ?? String(reply)}`;
}

/** Calls a host command. Keys whose value is undefined are left out; the
 *  promise rejects with the host's error text unchanged. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const clean: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) clean[k] = v;
  let h: HostBridge;
  try {
    h = host();
  } catch (e) {
    throw errorText(e);
  }
  try {
    return (await h.invoke(cmd, clean)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

/** Subscribes to a host event; resolves once the host has registered the listener. */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  let id: number;
  try {
    const h = host();
    id = h.listen(event, handler);
    return () => {
      try {
        h.unlisten(id);
      } catch (e) {
        // The listener is gone either way.
        log.debug('unlisten', e);
      }
    };
  } catch (e) {
    throw errorText(e);
  }
}

/** Whether the program runs with --automation (window tests, benchmarks). */
export function underAutomation(): boolean {
  return window.__morvalen?.automation === true;
}

// --- session events -------------------------------------------------------

export interface SshDataEvent {
  sessionId: string;
  b64: string;
}
export interface SshClosedEvent {
  sessionId: string;
  reason: CloseReason;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Taken output per session, told to the host once per task: the host holds a
// session back while too much of its output is still on the way.
let acks: Record<string, number> | null = null;

/** Tells the host that `bytes` of the session's output have been taken. */
export function ackOutput(sessionId: string, bytes: number): void {
  if (bytes <= 0) return;
  if (!acks) {
    acks = {};
    queueMicrotask(() => {
      const counts = acks!;
      acks = null;
      try {
        window.__morvalen?.ack?.(counts);
      } catch (e) {
        log.debug('ack: a host without pacing', e);
      }
    });
  }
  acks[sessionId] = (acks[sessionId] ?? 0) + bytes;
}

/** "ssh-data"; payloads without a text sessionId and b64 are ignored. */
export function onSshData(handler: (e: SshDataEvent) => void): Promise<Unlisten> {
  return listen('ssh-data', (p) => {
    if (isRecord(p) && typeof p.sessionId === 'string' && typeof p.b64 === 'string') {
      handler({ sessionId: p.sessionId, b64: p.b64 });
    }
  });
}

// A reason the page does not know reads as "closed": the session ended, not by the page.
function closeReason(r: unknown): CloseReason {
  return r === 'eof' || r === 'disconnected' ? r : 'closed';
}

/** "ssh-closed"; payloads without a text sessionId are ignored. */
export function onSshClosed(handler: (e: SshClosedEvent) => void): Promise<Unlisten> {
  return listen('ssh-closed', (p) => {
    if (isRecord(p) && typeof p.sessionId === 'string') {
      handler({ sessionId: p.sessionId, reason: closeReason(p.reason) });
    }
  });
}

/** "open-cwd": the folder a later launch asked for (may be empty). */
export function onOpenCwd(handler: (folder: string) => void): Promise<Unlisten> {
  return listen('open-cwd', (p) => {
    if (typeof p === 'string') handler(p);
  });
}

// --- window events ----------------------------------------------------------

export interface CloseRequest {
  preventDefault(): void;
}

/** The window's close request. Unless the handler calls preventDefault, the
 *  window is destroyed after the handler (and its promise) finish. */
export function onCloseRequested(handler: (e: CloseRequest) => void | Promise<void>): Promise<Unlisten> {
  return listen('close-requested', async () => {
    let prevented = false;
    try {
      await handler({ preventDefault: () => (prevented = true) });
    } catch (e) {
      console.error('closeRequested', e);
    }
    if (!prevented) await destroyWindow().catch(log.ignore('destroyWindow'));
  });
}

export interface DropPosition {
  x: number;
  y: number;
}
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: DropPosition }
  | { type: 'over'; position: DropPosition }
  | { type: 'drop'; paths: string[]; position: DropPosition }
  | { type: 'leave' };

function dropPosition(p: Record<string, unknown>): DropPosition {
  const at = isRecord(p.position) ? p.position : {};
  return { x: Number(at.x) || 0, y: Number(at.y) || 0 };
}

function dropPaths(p: Record<string, unknown>): string[] {
  return Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
}

/** Files dragged onto the window from outside: the host reports entering
 *  ("drag-enter"), leaving ("drag-leave") and the drop with the local paths
 *  ("drag-drop"); the page itself never sees these drags. */
export async function onDragDrop(handler: (e: DragDropEvent) => void): Promise<Unlisten> {
  const stops: Unlisten[] = [];
  const stopAll = () => stops.forEach((stop) => stop());
  try {
    stops.push(
      await listen('drag-enter', (p) => {
        const r = isRecord(p) ? p : {};
        handler({ type: 'enter', paths: dropPaths(r), position: dropPosition(r) });
      }),
    );
    stops.push(await listen('drag-leave', () => handler({ type: 'leave' })));
    stops.push(
      await listen('drag-drop', (p) => {
        if (isRecord(p)) handler({ type: 'drop', paths: dropPaths(p), position: dropPosition(p) });
      }),
    );
  } catch (e) {
    stopAll();
    throw e;
  }
  return stopAll;
}

// --- dialogs ------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export type MessageKind = 'info' | 'warning' | 'error';
export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
}

/** File or folder picker: the chosen path (a list with `multiple`), or null when cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const cmd = 'plugin:dialog|open';
  const r = await invoke(cmd, { ...options });
  if (r === null || r === undefined) return null;
  if (typeof r === 'string') return r;
  if (Array.isArray(r) && r.every((x) => typeof x === 'string')) return r as string[];
  throw unexpected(cmd, r);
}

/** Save picker: the chosen path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const cmd = 'plugin:dialog|save';
  const r = await invoke(cmd, { ...options });
  if (r === null || r === undefined) return null;
  if (typeof r === 'string') return r;
  throw unexpected(cmd, r);
}

/** A native message box with one button. */
export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke('plugin:dialog|message', { message: text, ...options });
}

/** A native OK/Cancel box: true exactly when OK was chosen. */
export async function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  const cmd = 'plugin:dialog|confirm';
  const r = await invoke(cmd, { message: text, ...options });
  if (typeof r !== 'boolean') throw unexpected(cmd, r);
  return r;
}

// --- opener, clipboard, window ------------------------------------------------

export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path });
}

/** Clipboard text, or null when the clipboard holds none. */
export async function readClipboardText(): Promise<string | null> {
  const cmd = 'plugin:clipboard|read_text';
  const r = await invoke(cmd, {});
  if (r === null || r === undefined) return null;
  if (typeof r === 'string') return r;
  throw unexpected(cmd, r);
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

// --- notifications ------------------------------------------------------------

/** Whether notifications may be shown; asks the user once when undecided. */
export async function ensureNotificationPermission(): Promise<boolean> {
  if (typeof Notification === 'undefined') return false;
  if (Notification.permission === 'granted') return true;
  if (Notification.permission === 'denied') return false;
  try {
    return (await Notification.requestPermission()) === 'granted';
  } catch (e) {
    log.debug('notification permission', e);
    return false;
  }
}

/** Shows a desktop notification; failures are silent. */
export function showNotification(title: string, body: string): void {
  try {
    new Notification(title, { body });
  } catch (e) {
    log.debug('notification: no facility', e);
  }
}
