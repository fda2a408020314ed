// What a paste into a pane does: an image becomes a stored file whose path is typed, text goes
// through the terminal's own paste (line ends and bracketed-paste markers as the application
// asked for).

import { log } from '../log';

export const UPLOADED_MS = 2600;
export const FAILED_MS = 4500;

export interface ClipboardImage {
  bytes: Uint8Array;
  ext: string;
}

export interface PasteDeps {
  sessionId(): string | null;
  pasteUpload(): boolean;
  // The pane's server for an SSH pane; undefined means this machine.
  target(): string | undefined;
  clipboardImage(): Promise<ClipboardImage | null>;
  uploadImageBytes(b64: string, ext: string, serverId?: string): Promise<string>;
  uploadClipboardImage(serverId?: string): Promise<string | null>;
  readClipboardText(): Promise<string>;
  bytesToBase64(bytes: Uint8Array): string;
  // Typed text for exactly that session.
  sendText(sessionId: string, text: string): void;
  // Text through the terminal's paste, delivered to exactly that session.
  pasteText(sessionId: string, text: string): void;
  toast(text: string | null, ms?: number): void;
  t(key: string, values?: Record<string, string | number>): string;
}

export function imageExt(type: string): string {
  const sub = type.slice(type.indexOf('/') + 1);
  return sub === '' ? 'png' : sub;
}

// A path typed into a session: quoted when it holds whitespace, always followed by one blank.
export function pathInput(path: string): string {
  return /\s/.test(path) ? `"${path}" ` : `${path} `;
}

export function typePathInto(deps: PasteDeps, sessionId: string, path: string): void {
  deps.sendText(sessionId, pathInput(path));
}

function failed(deps: PasteDeps, e: unknown): void {
  deps.toast(deps.t('paste.failed', { err: typeof e === 'string' ? e : String(e) }), FAILED_MS);
}

async function storeImage(deps: PasteDeps, sid: string, load: () => Promise<Uint8Array>, ext: string): Promise<void> {
  deps.toast(deps.t('paste.uploading'), 0);
  try {
    const bytes = await load();
    const path = await deps.uploadImageBytes(deps.bytesToBase64(bytes), ext, deps.target());
    typePathInto(deps, sid, path);
    deps.toast(deps.t('paste.uploaded'), UPLOADED_MS);
  } catch (e) {
    failed(deps, e);
  }
}

// Ctrl+Shift+V, the menu's paste and the paste modes of the right click. Everything goes to the
// session that was current when the paste started.
export async function pasteInto(deps: PasteDeps): Promise<void> {
  const sid = deps.sessionId();
  if (!sid) return;
  if (deps.pasteUpload()) {
    let image: ClipboardImage | null = null;
    try {
      image = await deps.clipboardImage();
    } catch (e) {
      log.debug('clipboard image', e);
    }
    if (image) {
      const found = image;
      await storeImage(deps, sid, async () => found.bytes, found.ext);
      return;
    }
    deps.toast(deps.t('paste.uploading'), 0);
    let path: string | null;
    try {
      path = await deps.uploadClipboardImage(deps.target());
    } catch (e) {
      failed(deps, e);
      return;
    }
    if (path) {
      typePathInto(deps, sid, path);
      deps.toast(deps.t('paste.uploaded'), UPLOADED_MS);
      return;
    }
    deps.toast(null);
  }
  const text = await deps.readClipboardText();
  if (text) deps.pasteText(sid, text);
}

// The web view's paste event, seen in the capturing phase before the terminal's own handler.
// Returns the running upload, if one was started.
export function handlePasteEvent(ev: ClipboardEvent, deps: PasteDeps): Promise<void> | undefined {
  if (!deps.pasteUpload()) return undefined;
  const sid = deps.sessionId();
  const data = ev.clipboardData;
  if (!sid || !data) return undefined;
  const item = Array.from(data.items ?? []).find((i) => i.type.startsWith('image/'));
  if (item) {
    ev.preventDefault();
    ev.stopPropagation();
    const file = item.getAsFile();
    if (!file) return undefined;
    return storeImage(deps, sid, async () => new Uint8Array(await file.arrayBuffer()), imageExt(item.type));
  }
  const text = data.getData('text/plain');
  if (!text) return undefined;
  ev.preventDefault();
  ev.stopPropagation();
  deps.pasteText(sid, text);
  return undefined;
}

// The first image of the web clipboard, or null; any failure counts as none.
export async function readWebClipboardImage(clipboard: Clipboard | undefined): Promise<ClipboardImage | null> {
  try {
    if (!clipboard?.read) return null;
    const items = await clipboard.read();
    for (const item of items) {
      const type = item.types.find((t) => t.startsWith('image/'));
      if (type) {
        const blob = await item.getType(type);
        return { bytes: new Uint8Array(await blob.arrayBuffer()), ext: imageExt(type) };
      }
    }
  } catch (e) {
    log.debug('web clipboard: no readable image', e);
  }
  return null;
}

export interface ClipboardTextBackends {
  pluginRead?(): Promise<string | null | undefined>;
  pluginWrite?(text: string): Promise<unknown>;
  web?: Pick<Clipboard, 'readText' | 'writeText'>;
}

export async function readClipboardText(b: ClipboardTextBackends): Promise<string> {
  try {
    if (!b.pluginRead) throw new Error('no plugin');
    return (await b.pluginRead()) ?? '';
  } catch (e) {
    log.debug('clipboard read', e);
    try {
      return (await b.web?.readText()) ?? '';
    } catch (e2) {
      log.debug('web clipboard read', e2);
      return '';
    }
  }
}

export async function writeClipboardText(b: ClipboardTextBackends, text: string): Promise<void> {
  if (!text) return;
  try {
    if (!b.pluginWrite) throw new Error('no plugin');
    await b.pluginWrite(text);
  } catch (e) {
    log.debug('clipboard write', e);
    try {
      await b.web?.writeText(text);
    } catch (e2) {
      log.debug('web clipboard write', e2);
    }
  }
}
