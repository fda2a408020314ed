// The live side of one terminal pane: the terminal with its add-ons, its session, agent
// detection, paste and the host element's listeners. Created once per mounted pane.

import { Terminal, type ITheme } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { api, bytesToBase64, dropSession, onSessionClosed, onSessionData, textToBase64, type Taken } from '../api';
import * as bridge from '../bridge';
import { confirmDialog } from '../confirm';
import { actionForEvent, runAction, tabNumberForEvent } from '../keybinds';
import { findPane, type Pane, type PaneStatus } from '../layout';
import { platformTextKey } from '../platform';
import { findTheme } from '../resources/themes';
import { translate } from '../resources/i18n';
import { useAppStore } from '../store';
import type { Settings } from '../types';
import { AgentMonitor, Notifier, registerAgentLog, unregisterAgentLog } from '../terminal/agent';
import { BlinkRest } from '../terminal/blink';
import { PaneConnection, type ServerLike } from '../terminal/connection';
import { decodeOsc7 } from '../terminal/osc7';
import { reuseErasedLines } from '../terminal/linePool';
import { syncViewportPerParse } from '../terminal/viewportSync';
import { disposeWebgl } from '../terminal/webglRelease';
import {
  creationOptions,
  liveOptions,
  paneKeyFor,
  rightClickAction,
  zoomed,
  DEFAULT_FONT_SIZE,
} from '../terminal/options';
import {
  UPLOADED_MS,
  handlePasteEvent,
  pasteInto,
  readClipboardText,
  readWebClipboardImage,
  writeClipboardText,
  type PasteDeps,
} from '../terminal/paste';
import { findQuickServer } from '../terminal/quickServers';
import { log } from '../log';

export const BELL_MS = 150;
export const SCROLL_HINT_MS = 900;

export interface PaneView {
  setMenu(at: { x: number; y: number } | null): void;
  setScrollHint(shown: boolean): void;
  setToast(text: string | null): void;
  setRetryPill(n: number | null): void;
  openSearch(): void;
}

const tr = (key: string, values?: Record<string, string | number>) =>
  translate(useAppStore.getState().locale, platformTextKey(key), values);

// Page-wide: one permission answer and one throttle table for every pane.
const notifier = new Notifier(() => Date.now(), bridge.ensureNotificationPermission, bridge.showNotification);

export function notifyThrottled(title: string, body: string, key: string): Promise<void> {
  return notifier.notifyThrottled(title, body, key);
}

const clipboardBackends = {
  pluginRead: () => bridge.readClipboardText(),
  pluginWrite: (text: string) => bridge.writeClipboardText(text),
  get web() {
    return typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  },
};

// Live panes by pane id, for reading a pane's screen (tests, diagnostics).
const live = new Map<string, PaneRuntime>();

// The pane's buffer (or its `rows` lines up to the cursor) as text, one line per row, trailing
// blanks trimmed; null for an unknown pane.
export function paneBufferText(paneId: string, rows?: number): string | null {
  const rt = live.get(paneId);
  if (!rt) return null;
  const buf = rt.term.buffer.active;
  const end = rows ? buf.baseY + buf.cursorY + 1 : buf.length;
  const lines: string[] = [];
  for (let i = rows ? Math.max(0, end - rows) : 0; i < end; i++)
    lines.push(buf.getLine(i)?.translateToString(true) ?? '');
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.join('\n');
}

export function livePane(paneId: string): PaneRuntime | undefined {
  return live.get(paneId);
}

// Writes straight into a pane's terminal, past the session; resolves once parsed (benchmarks).
function writeDirect(paneId: string, data: string): Promise<boolean> {
  const rt = live.get(paneId);
  if (!rt) return Promise.resolve(false);
  return new Promise((resolve) => rt.term.write(data, () => resolve(true)));
}

// Sees every piece of session output a pane hands its terminal (window tests, benchmarks);
// the bytes are the tap's to read during the call only.
type OutputTap = ((bytes: Uint8Array) => void) | null;

function tapOutput(paneId: string, tap: OutputTap): boolean {
  const rt = live.get(paneId);
  if (!rt) return false;
  rt.tap = tap;
  return true;
}

/** Gives a live pane's terminal the keyboard focus; false when the pane has none. */
export function focusPane(paneId: string): boolean {
  const rt = live.get(paneId);
  if (!rt) return false;
  rt.term.focus();
  return true;
}

// A view of the panes' screens for the window tests, diagnostics and benchmarks.
declare global {
  interface Window {
    __morvalenPanes?: {
      ids(): string[];
      text(paneId: string, rows?: number): string | null;
      write(paneId: string, data: string): Promise<boolean>;
      tap(paneId: string, tap: OutputTap): boolean;
      view(paneId: string): { viewportY: number; baseY: number } | null;
    };
  }
}
if (typeof window !== 'undefined') {
  window.__morvalenPanes = {
    ids: () => [...live.keys()],
    text: paneBufferText,
    write: writeDirect,
    tap: tapOutput,
    view: (paneId) => {
      const buf = live.get(paneId)?.term.buffer.active;
      return buf ? { viewportY: buf.viewportY, baseY: buf.baseY } : null;
    },
  };
}

export class PaneRuntime {
  readonly term: Terminal;
  readonly fitAddon = new FitAddon();
  readonly search = new SearchAddon();
  readonly monitor: AgentMonitor;
  readonly conn: PaneConnection;
  // Set while the terminal's own paste runs: its data then goes to exactly this session.
  private pasteTarget: string | null = null;
  private hintTimer: ReturnType<typeof setTimeout> | null = null;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private bellTimer: ReturnType<typeof setTimeout> | null = null;
  private observer: ResizeObserver | null = null;
  private webgl: WebglAddon | null = null;
  private disposed = false;
  tap: OutputTap = null;
  private readonly blink = new BlinkRest(
    () => useAppStore.getState().settings?.cursorBlink ?? true,
    (b) => {
      if (!this.disposed) this.term.options.cursorBlink = b;
    },
    () => performance.now(),
  );
  private readonly cleanups: (() => void)[] = [];

  constructor(
    private readonly host: HTMLElement,
    private readonly tabId: string,
    private readonly paneId: string,
    private readonly view: PaneView,
    private readonly input: () => { focused: boolean; tabActive: boolean },
  ) {
    const st = useAppStore.getState();
    this.term = new Terminal({ ...creationOptions(st.settings), theme: findTheme(st.themeId).xterm as ITheme });
    reuseErasedLines(this.term);
    this.term.loadAddon(this.fitAddon);
    this.term.loadAddon(this.search);
    this.term.loadAddon(new Unicode11Addon());
    this.term.unicode.activeVersion = '11';
    this.term.loadAddon(new WebLinksAddon());
    this.term.open(host);
    syncViewportPerParse(this.term);
    this.loadWebgl();
    this.fit();

    this.monitor = new AgentMonitor(paneId, {
      now: () => Date.now(),
      settings: () => useAppStore.getState().settings,
      setAgentState: (agentState) => this.patch({ agentState }),
      tabTitle: () => useAppStore.getState().tabs.find((t) => t.id === this.tabId)?.title ?? '',
      translate: (k) => tr(k),
      notify: (title, body, key) => void notifyThrottled(title, body, key),
    });
    registerAgentLog(paneId, () => this.monitor.detector.snapshot());

    this.conn = new PaneConnection({
      api: {
        sshConnect: (p) => api.sshConnect(p),
        localConnect: (p) => api.localConnect(p),
        sshDisconnect: (id) => api.sshDisconnect(id),
        forgetHostKey: (h, p) => api.forgetHostKey(h, p),
      },
      routing: { onSessionData, onSessionClosed, dropSession },
      pane: () => this.pane(),
      findServer: (id) => findServerRecord(id),
      defaultShell: () => useAppStore.getState().settings?.defaultShell,
      autoReconnect: () => useAppStore.getState().settings?.autoReconnect,
      setPane: (p) => this.patch(p),
      closePane: () => useAppStore.getState().closePane(this.tabId, this.paneId),
      fit: () => {
        this.fit();
        return { cols: this.term.cols, rows: this.term.rows };
      },
      write: (text) => {
        this.flushOutput();
        this.term.write(text);
      },
      output: (bytes, taken) => this.queueOutput(bytes, taken),
      focus: () => this.term.focus(),
      setRetryPill: (n) => this.view.setRetryPill(n),
      confirm: confirmDialog,
      t: tr,
    });

    this.term.attachCustomKeyEventHandler((ev) => this.onKey(ev));
    this.listen('contextmenu', (ev) => this.onContextMenu(ev as MouseEvent));
    this.listen('paste', (ev) => void handlePasteEvent(ev as ClipboardEvent, this.pasteDeps()), true);
    this.listen('wheel', () => this.onWheel(), { passive: true });
    this.term.onData((text) => this.onData(text));
    this.term.onBinary((data) => this.onBinary(data));
    this.term.onResize(({ cols, rows }) => this.onResize(cols, rows));
    this.term.onSelectionChange(() => this.onSelection());
    this.term.parser.registerOscHandler(7, (data) => {
      const cwd = decodeOsc7(data);
      if (cwd !== null) this.patch({ cwd });
      return true;
    });
    this.term.onBell(() => this.onBell());
    if (typeof ResizeObserver !== 'undefined') {
      this.observer = new ResizeObserver(() => this.refit());
      this.observer.observe(host);
    }
    this.listen('focusin', () => this.blink.activity());
    this.blink.activity();
    live.set(paneId, this);
    this.conn.start();
  }

  private loadWebgl(): void {
    try {
      const gl = new WebglAddon();
      gl.onContextLoss(() => this.dropWebgl());
      this.term.loadAddon(gl);
      this.webgl = gl;
    } catch (e) {
      log.debug('webgl: the DOM renderer stays', e);
    }
  }

  // Back to the DOM renderer (the context was lost), or the pane goes: before the terminal.
  private dropWebgl(): void {
    const gl = this.webgl;
    this.webgl = null;
    if (gl) disposeWebgl(gl);
  }

  private listen(type: string, fn: (ev: Event) => void, opts?: boolean | AddEventListenerOptions): void {
    this.host.addEventListener(type, fn, opts);
    this.cleanups.push(() => this.host.removeEventListener(type, fn, opts));
  }

  pane(): Pane | null {
    const tab = useAppStore.getState().tabs.find((t) => t.id === this.tabId);
    return tab ? findPane(tab.layout, this.paneId) : null;
  }

  private patch(p: Partial<Pane>): void {
    if (this.disposed) return;
    useAppStore.getState().setPane(this.tabId, this.paneId, p);
  }

  // Never while the host has no height (a pane of a hidden tab keeps its size).
  fit(): void {
    if (this.host.clientHeight <= 0) return;
    try {
      this.fitAddon.fit();
    } catch (e) {
      log.debug('fit: not measurable yet', e);
    }
  }

  refit(): void {
    if (this.disposed) return;
    this.fit();
    const { focused, tabActive } = this.input();
    if (focused && tabActive) this.term.focus();
  }

  applySettings(s: Settings | null): void {
    if (this.disposed) return;
    Object.assign(this.term.options, liveOptions(s));
    this.blink.reapply();
    if (s && s.termPadBottom !== undefined && s.termPadBottom !== null) {
      document.documentElement.style.setProperty('--term-pad-bottom', `${s.termPadBottom}px`);
    }
    this.fit();
    this.term.refresh(0, this.term.rows - 1);
  }

  applyTheme(themeId: string): void {
    if (this.disposed) return;
    this.term.options.theme = findTheme(themeId).xterm as ITheme;
  }

  setStatus(status: PaneStatus | undefined): void {
    if (!this.disposed) this.monitor.setStatus(status);
  }

  private send(sessionId: string, b64: string): void {
    api.sshSend(sessionId, b64).catch(log.ignore('sshSend'));
  }

  private onData(text: string): void {
    const target = this.pasteTarget;
    if (target !== null) {
      this.send(target, textToBase64(text));
      return;
    }
    this.monitor.userInput();
    this.blink.activity();
    lastInput.paneId = this.paneId;
    lastInput.at = performance.now();
    const b64 = textToBase64(text);
    const st = useAppStore.getState();
    if (st.broadcast) {
      for (const id of st.connectedSessionIds()) this.send(id, b64);
    } else if (this.conn.sessionId) {
      this.send(this.conn.sessionId, b64);
    }
  }

  private onBinary(data: string): void {
    const sid = this.conn.sessionId;
    if (!sid) return;
    const bytes = new Uint8Array(data.length);
    for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i) & 0xff;
    this.send(sid, bytesToBase64(bytes));
  }

  private onResize(cols: number, rows: number): void {
    const sid = this.conn.sessionId;
    if (sid) api.sshResize(sid, cols, rows).catch(log.ignore('sshResize'));
    this.patch({ cols, rows });
  }

  private onSelection(): void {
    if (!useAppStore.getState().settings?.copyOnSelect) return;
    const sel = this.term.getSelection();
    if (sel) navigator.clipboard?.writeText(sel).catch(log.ignore('clipboard write'));
  }

  private onBell(): void {
    if (!useAppStore.getState().settings?.visualBell) return;
    this.host.classList.add('bell-flash');
    if (this.bellTimer) clearTimeout(this.bellTimer);
    this.bellTimer = setTimeout(() => this.host.classList.remove('bell-flash'), BELL_MS);
  }

  private onWheel(): void {
    if (this.term.buffer.active.type !== 'alternate') return;
    this.view.setScrollHint(true);
    if (this.hintTimer) clearTimeout(this.hintTimer);
    this.hintTimer = setTimeout(() => this.view.setScrollHint(false), SCROLL_HINT_MS);
  }

  private onKey(ev: KeyboardEvent): boolean {
    if (ev.type !== 'keydown' || ev.isComposing || ev.keyCode === 229) return true;
    const st = useAppStore.getState();
    const n = tabNumberForEvent(ev);
    if (n !== null) {
      ev.preventDefault();
      st.gotoTab(n);
      return false;
    }
    const action = actionForEvent(ev);
    if (action) {
      ev.preventDefault();
      runAction(action);
      return false;
    }
    const k = paneKeyFor(ev);
    if (!k) return true;
    ev.preventDefault();
    switch (k) {
      case 'copy':
        this.copySelection();
        break;
      case 'paste':
        void this.pasteInto();
        break;
      case 'find':
        this.view.openSearch();
        break;
      case 'zoomIn':
      case 'zoomOut':
        st.updateSettings({ fontSize: zoomed(st.settings?.fontSize, k === 'zoomIn' ? 1 : -1) });
        break;
      case 'zoomReset':
        st.updateSettings({ fontSize: DEFAULT_FONT_SIZE });
        break;
    }
    return false;
  }

  private onContextMenu(ev: MouseEvent): void {
    ev.preventDefault();
    const mode = useAppStore.getState().settings?.rightClick ?? 'menu';
    switch (rightClickAction(mode, this.term.hasSelection())) {
      case 'paste':
        void this.pasteInto();
        break;
      case 'copy':
        this.copySelection();
        this.term.clearSelection();
        break;
      case 'menu':
        this.view.setMenu({ x: ev.clientX, y: ev.clientY });
        break;
    }
  }

  copySelection(): void {
    const sel = this.term.getSelection();
    if (sel) void writeClipboardText(clipboardBackends, sel);
  }

  pasteInto(): Promise<void> {
    return pasteInto(this.pasteDeps());
  }

  showToast(text: string | null, ms: number = UPLOADED_MS): void {
    if (this.disposed) return;
    this.view.setToast(text);
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    if (text && ms > 0) this.toastTimer = setTimeout(() => this.view.setToast(null), ms);
  }

  private pasteDeps(): PasteDeps {
    return {
      sessionId: () => this.conn.sessionId,
      pasteUpload: () => useAppStore.getState().settings?.pasteUpload === true,
      target: () => {
        const p = this.pane();
        return p?.kind === 'ssh' ? p.serverId : undefined;
      },
      clipboardImage: () => readWebClipboardImage(navigator.clipboard),
      uploadImageBytes: (b64, ext, serverId) => api.uploadImageBytes(b64, ext, serverId),
      uploadClipboardImage: (serverId) => api.uploadClipboardImage(serverId),
      readClipboardText: () => readClipboardText(clipboardBackends),
      bytesToBase64,
      sendText: (sid, text) => this.send(sid, textToBase64(text)),
      pasteText: (sid, text) => this.pasteText(sid, text),
      toast: (text, ms) => this.showToast(text, ms),
      t: tr,
    };
  }

  // The terminal's own paste turns line ends into CR and adds the bracketed-paste markers
  // when the application asked for them; its data event then goes to that session only.
  pasteText(sessionId: string, text: string): void {
    if (this.disposed) return;
    this.pasteTarget = sessionId;
    try {
      this.term.paste(text);
    } finally {
      this.pasteTarget = null;
    }
  }

  // Session output is gathered and handed to the terminal once per frame, and once per
  // FLOOD_MS while a flood comes in: every write of its own would cost the page a
  // rendering pass, which under a software renderer costs more than parsing it. A
  // flooding pane hands over what its terminal parses in about FLOOD_PARSE_MS (a key
  // pressed meanwhile waits for that parse); what came in beyond it waits here, so the
  // terminal has its next write at hand once it has parsed this one, while the host
  // reads on (its window holds more than one write). Once the terminal has
  // parsed output, the host is told, so it can send the session's next output. While
  // the user types in another pane, this one hands over at most BACKGROUND_SLICE a
  // frame, so that a flood here leaves the page the time to show that pane's echo at once.
  private pending: { bytes: Uint8Array; taken: Taken }[] = [];
  private outputFrame = 0;
  private outputTimer: ReturnType<typeof setTimeout> | null = null;

  private lastFlush = 0;
  private flooding = false;
  private parsing = 0; // writes the terminal has yet to parse
  private parseRate = 0; // bytes a millisecond its terminal parsed lately; 0 before it is known
  // Buffers a flooding pane joins a flush's chunks in, back once the terminal has parsed
  // them: memory the page touches for the first time costs it more than the copy.
  private readonly spare: Uint8Array[] = [];

  private queueOutput(bytes: Uint8Array, taken: Taken): void {
    this.pending.push({ bytes, taken });
    if (this.pending.length > 1) return this.hurry();
    // A pane that has been quiet for a frame (an echo, a prompt), or a flooding one for
    // FLOOD_MS, writes at once.
    if (performance.now() - this.lastFlush > (this.flooding ? FLOOD_MS : IDLE_MS))
      return this.flushOutput(this.slice());
    this.scheduleFlush();
  }

  private scheduleFlush(now = false): void {
    if (this.outputFrame || this.outputTimer) return;
    // A flooding pane hands its terminal what came in every FLOOD_MS: the terminal draws a
    // frame after each write it parses, and each frame costs the page far more than parsing.
    const wait =
      !now && this.flooding && this.budget() === Infinity ? this.lastFlush + FLOOD_MS - performance.now() : 0;
    if (wait > 0) {
      this.outputTimer = setTimeout(() => this.flushOutput(this.slice()), wait);
      return;
    }
    // The timer stands in when frames are throttled (a hidden or minimised window).
    if (typeof requestAnimationFrame !== 'undefined')
      this.outputFrame = requestAnimationFrame(() => this.flushOutput(this.slice()));
    this.outputTimer = setTimeout(() => this.flushOutput(this.slice()), 50);
  }

  // A flooding pane whose terminal has parsed all it was given, with a full write waiting,
  // writes after the next frame instead of at the mark.
  private hurry(): void {
    if (!this.flooding || this.parsing > 0 || !this.outputTimer || this.outputFrame) return;
    if (this.waiting() < this.floodWrite()) return;
    clearTimeout(this.outputTimer);
    this.outputTimer = null;
    this.scheduleFlush(true);
  }

  private waiting(): number {
    let n = 0;
    for (const p of this.pending) n += p.bytes.length;
    return n;
  }

  // What a scheduled flush hands over: a flooding pane's write is what its terminal parses
  // in about FLOOD_PARSE_MS, so that a key pressed meanwhile waits no longer for it.
  private slice(): number {
    return this.flooding ? Math.min(this.budget(), this.floodWrite()) : this.budget();
  }

  private floodWrite(): number {
    if (this.parseRate <= 0) return FLOOD_WRITE;
    return Math.min(FLOOD_WRITE, Math.max(FLOOD_WRITE_MIN, Math.round(this.parseRate * FLOOD_PARSE_MS)));
  }

  private budget(): number {
    const at = lastInput.paneId !== null && lastInput.paneId !== this.paneId ? lastInput.at : -Infinity;
    return performance.now() - at < INPUT_PRIORITY_MS ? BACKGROUND_SLICE : Infinity;
  }

  private flushOutput(budget: number = Infinity): void {
    if (this.outputFrame) cancelAnimationFrame(this.outputFrame);
    if (this.outputTimer) clearTimeout(this.outputTimer);
    this.outputFrame = 0;
    this.outputTimer = null;
    if (this.pending.length === 0) return;
    // Whole chunks up to the budget; a chunk that does not fit is split, and the host
    // is told of each part once it is parsed.
    const chunks: Uint8Array[] = [];
    const taken: (() => void)[] = []; // in the order of the bytes
    let size = 0;
    while (this.pending.length > 0 && size < budget) {
      const head = this.pending[0];
      const room = budget - size;
      if (head.bytes.length <= room) {
        this.pending.shift();
        chunks.push(head.bytes);
        taken.push(head.taken);
        size += head.bytes.length;
      } else {
        chunks.push(head.bytes.subarray(0, room));
        head.bytes = head.bytes.subarray(room);
        taken.push(() => head.taken(room));
        size += room;
      }
    }
    this.lastFlush = performance.now();
    this.flooding = size >= FLOOD_BYTES;
    if (!this.flooding) this.spare.length = 0;
    this.blink.activity();
    if (this.pending.length > 0) this.scheduleFlush();
    const joined = chunks.length === 1 || this.disposed ? null : this.joinInto(chunks, size);
    const started = performance.now();
    const done = () => {
      // Bytes a millisecond, of writes large enough to tell.
      const ms = performance.now() - started;
      if (size >= FLOOD_BYTES && ms > 0)
        this.parseRate = this.parseRate > 0 ? 0.5 * this.parseRate + 0.5 * (size / ms) : size / ms;
      for (const t of taken) t();
      if (joined && this.flooding && this.spare.length < SPARE_BUFFERS) this.spare.push(joined);
      this.parsing -= 1;
      this.hurry();
    };
    this.parsing += 1;
    if (this.disposed) return done();
    const all = joined ? joined.subarray(0, size) : chunks[0];
    this.tap?.(all);
    // One write: the terminal parses it without a break and then draws once. The bytes go
    // as they are: its own decoder keeps a character split across writes, and makes no
    // string of them.
    if (all.length === 0) return done();
    this.term.write(all, done);
    // Agent detection looks at the frame's output once, not at every chunk of it.
    this.monitor.feed(all);
  }

  private joinInto(chunks: Uint8Array[], size: number): Uint8Array {
    const at = this.spare.findIndex((b) => b.length >= size);
    const buf =
      at >= 0 ? this.spare.splice(at, 1)[0] : new Uint8Array(Math.max(JOIN_MIN, 2 ** Math.ceil(Math.log2(size))));
    let end = 0;
    for (const c of chunks) {
      buf.set(c, end);
      end += c.length;
    }
    return buf;
  }

  dispose(): void {
    if (this.disposed) return;
    this.flushOutput();
    this.conn.dispose();
    this.disposed = true;
    if (live.get(this.paneId) === this) live.delete(this.paneId);
    unregisterAgentLog(this.paneId);
    this.monitor.stop();
    this.blink.stop();
    for (const c of this.cleanups) c();
    this.observer?.disconnect();
    for (const t of [this.hintTimer, this.toastTimer, this.bellTimer]) if (t) clearTimeout(t);
    this.dropWebgl();
    this.term.dispose();
  }
}

const IDLE_MS = 20;
// A frame's output of this size or more is a flood.
const FLOOD_BYTES = 64 * 1024;
// At most twenty frames a second while flooding, each after a write of what the terminal
// parses in FLOOD_PARSE_MS, between FLOOD_WRITE_MIN and FLOOD_WRITE: a write every FLOOD_MS
// takes in up to 80 MB/s, more than the system's terminal hands a local session.
const FLOOD_MS = 50;
const FLOOD_PARSE_MS = 100;
const FLOOD_WRITE = 4 * 1024 * 1024;
const FLOOD_WRITE_MIN = 512 * 1024;
const BACKGROUND_SLICE = 8 * 1024;
const INPUT_PRIORITY_MS = 1000;
const JOIN_MIN = 256 * 1024;
const SPARE_BUFFERS = 2;

// The pane the user typed in last, page-wide.
const lastInput: { paneId: string | null; at: number } = { paneId: null, at: -Infinity };

function findServerRecord(id: string): ServerLike | undefined {
  return (useAppStore.getState().servers.find((s) => s.id === id) as ServerLike | undefined) ?? findQuickServer(id);
}
