// The back end's commands, one method each, and the routing of session events
// to the panes that own the sessions.

import { ackOutput, invoke, onSshClosed, onSshData } from './bridge';
import { base64IntoBytes, base64ToBytes, decodesInto } from './base64';
import type {
  CloseReason,
  Config,
  ConnectParams,
  LocalParams,
  Server,
  Settings,
  SftpEntry,
  SftpSession,
  UsageToday,
} from './types';

export { bytesToBase64, base64ToBytes, textToBase64 } from './base64';

export const api = {
  loadConfig: () => invoke<Config>('load_config', {}),
  saveServer: (server: Server) => invoke<Server>('save_server', { server }),
  deleteServer: (id: string) => invoke<null>('delete_server', { id }),
  saveServerOrder: (ids: string[]) => invoke<null>('save_server_order', { ids }),
  saveFolders: (folders: string[]) => invoke<null>('save_folders', { folders }),
  importSshConfig: () => invoke<number>('import_ssh_config', {}),
  configPath: () => invoke<string>('config_path', {}),
  saveSettings: (settings: Settings) => invoke<null>('save_settings', { settings }),
  usageToday: () => invoke<UsageToday>('usage_today', {}),
  setSecret: (serverId: string, secret: string) => invoke<null>('set_secret', { serverId, secret }),
  hasSecret: (serverId: string) => invoke<boolean>('has_secret', { serverId }),
  forgetHostKey: (host: string, port: number) => invoke<null>('forget_host_key', { host, port }),
  takeInitialCwd: () => invoke<string | null>('take_initial_cwd', {}),
  setContextMenu: (enabled: boolean) => invoke<null>('set_context_menu', { enabled }),
  contextMenuInstalled: () => invoke<boolean>('context_menu_installed', {}),
  uploadClipboardImage: (serverId?: string) => invoke<string | null>('upload_clipboard_image', { serverId }),
  uploadImageBytes: (b64: string, ext: string, serverId?: string) =>
    invoke<string>('upload_image_bytes', { serverId, b64, ext }),
  uploadLocalImage: (path: string, serverId?: string) => invoke<string>('upload_local_image', { serverId, path }),
  clearPasteImages: (serverId?: string) => invoke<number>('clear_paste_images', { serverId }),
  sshConnect: (params: ConnectParams) => invoke<string>('ssh_connect', { params }),
  localConnect: (params: LocalParams) => invoke<string>('local_connect', { params }),
  sshSend: (sessionId: string, b64: string) => invoke<null>('ssh_send', { sessionId, b64 }),
  sshResize: (sessionId: string, cols: number, rows: number) => invoke<null>('ssh_resize', { sessionId, cols, rows }),
  sshDisconnect: (sessionId: string) => invoke<null>('ssh_disconnect', { sessionId }),
  sftpConnect: (serverId: string) => invoke<SftpSession>('sftp_connect', { serverId }),
  sftpList: (id: string, path: string) => invoke<SftpEntry[]>('sftp_list', { id, path }),
  sftpDownload: (id: string, remote: string, local: string) => invoke<null>('sftp_download', { id, remote, local }),
  sftpUpload: (id: string, local: string, remote: string) => invoke<null>('sftp_upload', { id, local, remote }),
  sftpMkdir: (id: string, path: string) => invoke<null>('sftp_mkdir', { id, path }),
  sftpRemove: (id: string, path: string, isDir: boolean) => invoke<null>('sftp_remove', { id, path, isDir }),
  sftpDisconnect: (id: string) => invoke<null>('sftp_disconnect', { id }),
};

export type Api = typeof api;

// --- session routing ------------------------------------------------------------

// `taken` is called once the output has been dealt with (a terminal has parsed it);
// until then the host counts it against the session. `taken(n)` tells of its first n
// bytes (or the next n after those told of before); `taken()` of all that is left.
export type Taken = (n?: number) => void;
type DataHandler = (bytes: Uint8Array, taken: Taken) => void;
type ClosedHandler = (reason: CloseReason) => void;

const dataHandlers = new Map<string, DataHandler>();
const closedHandlers = new Map<string, ClosedHandler>();
// Output and ends that arrived before the session's pane registered.
const pendingOutput = new Map<string, Uint8Array[]>();
const pendingClose = new Map<string, CloseReason>();
// Sessions dropped before their end came: what they send until their end, the last of
// their events, is let go instead of held for a pane that never comes.
const dropped = new Set<string>();
// Sessions whose end reached their handler: nothing more comes for them.
const ended = new Set<string>();
let started = false;
const ignore = () => {};

/** Subscribes once per page to "ssh-data" and "ssh-closed". */
export async function startSessionEvents(): Promise<void> {
  if (started) return;
  started = true; // before the first wait, so a second call subscribes nothing
  await onSshData(({ sessionId, b64 }) => {
    const handler = dataHandlers.get(sessionId);
    if (handler) {
      const { bytes, buffer } = decodeOutput(b64);
      let left = bytes.length;
      handler(bytes, (n = left) => {
        const k = Math.min(n, left);
        if (k <= 0) return;
        left -= k;
        ackOutput(sessionId, k);
        if (left === 0 && buffer) giveBack(buffer);
      });
      return;
    }
    const bytes = base64ToBytes(b64);
    // Held output is in memory already: the session need not wait for it.
    ackOutput(sessionId, bytes.length);
    if (dropped.has(sessionId)) return;
    const list = pendingOutput.get(sessionId);
    if (list) list.push(bytes);
    else pendingOutput.set(sessionId, [bytes]);
  });
  await onSshClosed(({ sessionId, reason }) => {
    if (dropped.delete(sessionId)) return;
    const handler = closedHandlers.get(sessionId);
    if (handler) {
      ended.add(sessionId);
      handler(reason);
    }
    // A session can end before its pane has registered (a shell that exits at
    // once): hold the end so the pane still learns of it. "disconnected" answers
    // the page's own disconnect, made after the pane dropped the session.
    else if (reason !== 'disconnected') pendingClose.set(sessionId, reason);
  });
}

// A flood's output is decoded into buffers that come back once the pane has told of all
// their bytes (its terminal has parsed them): memory the page takes afresh for every call
// costs it more than the decoding. What comes back is kept for POOL_HOLD_MS.
const POOL_MIN = 256 * 1024;
const POOL_BUFFERS = 6;
const POOL_HOLD_MS = 10_000;
const POOL_STEP = 1024 * 1024;
const pool: Uint8Array[] = [];
let poolTimer: ReturnType<typeof setTimeout> | null = null;

function decodeOutput(b64: string): { bytes: Uint8Array; buffer: Uint8Array | null } {
  const most = Math.floor((b64.length * 3) / 4);
  if (!decodesInto || most < POOL_MIN) return { bytes: base64ToBytes(b64), buffer: null };
  const at = pool.findIndex((b) => b.length >= most);
  const buffer = at >= 0 ? pool.splice(at, 1)[0] : new Uint8Array(Math.ceil(most / POOL_STEP) * POOL_STEP);
  return { bytes: base64IntoBytes(b64, buffer), buffer };
}

function giveBack(buffer: Uint8Array): void {
  if (pool.length >= POOL_BUFFERS) return;
  pool.push(buffer);
  if (poolTimer) clearTimeout(poolTimer);
  poolTimer = setTimeout(() => {
    pool.length = 0;
    poolTimer = null;
  }, POOL_HOLD_MS);
}

/** Registers the session's output handler and hands it, in order, what was held. */
export function onSessionData(sessionId: string, handler: DataHandler): void {
  dataHandlers.set(sessionId, handler);
  const held = pendingOutput.get(sessionId);
  if (!held) return;
  pendingOutput.delete(sessionId);
  for (const chunk of held) handler(chunk, ignore);
}

/** Registers the session's end handler. A held end is delivered after the
 *  registering turn, so the pane finishes its own bookkeeping first. */
export function onSessionClosed(sessionId: string, handler: ClosedHandler): void {
  closedHandlers.set(sessionId, handler);
  if (!pendingClose.has(sessionId)) return;
  const reason = pendingClose.get(sessionId)!;
  pendingClose.delete(sessionId);
  queueMicrotask(() => {
    if (closedHandlers.get(sessionId) === handler) handler(reason);
  });
}

/** Forgets the session's handlers and everything held for it. */
export function dropSession(sessionId: string): void {
  const over = ended.delete(sessionId) || pendingClose.delete(sessionId);
  if (!over) dropped.add(sessionId);
  dataHandlers.delete(sessionId);
  closedHandlers.delete(sessionId);
  pendingOutput.delete(sessionId);
}

/** Returns the routing to its state at page load (tests only). */
export function resetSessionRouting(): void {
  dataHandlers.clear();
  closedHandlers.clear();
  pendingOutput.clear();
  pendingClose.clear();
  dropped.clear();
  ended.clear();
  pool.length = 0;
  started = false;
}
