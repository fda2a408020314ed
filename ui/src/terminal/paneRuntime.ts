// The live side of one terminal pane: the terminal with its add-ons, its session, agent
// detection, paste and the host element's listeners. Created once per mounted pane.

import { Terminal, type ITheme } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { api, bytesToBase64, dropSession, onSessionClosed, onSessionData, textToBase64 } from '../api';
import * as bridge from '../bridge';
import { confirmDialog } from '../confirm';
import { findPane, type Pane, type PaneStatus } from '../layout';
import { platformTextKey } from '../platform';
import { findTheme } from '../resources/themes';
import { translate } from '../resources/i18n';
import { useAppStore } from '../store';
import type { Settings } from '../types';
import { AgentMonitor, Notifier, registerAgentLog, unregisterAgentLog } from './agent';
import { BlinkRest } from './blink';
import { PaneConnection, type ServerLike } from './connection';
import { decodeOsc7 } from './osc7';
import { reuseErasedLines } from './linePool';
import { syncViewportPerParse } from './viewportSync';
import { disposeWebgl } from './webglRelease';
import { creationOptions, liveOptions } from './options';
import { handleContextMenu, handlePaneKey, type PaneActions } from './paneKeys';
import {
  UPLOADED_MS,
  handlePasteEvent,
  pasteInto,
  readClipboardText,
  readWebClipboardImage,
  writeClipboardText,
  type PasteDeps,
} from './paste';
import { findQuickServer } from './quickServers';
import { OutputPacer } from './outputPacer';
import { registerPane, unregisterPane } from './paneRegistry';
import type { OutputTap } from './paneHooks';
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
  /** Sees what the pane hands its terminal (window tests, benchmarks). */
  tap: OutputTap = null;
  private readonly output = new OutputPacer({
    write: (bytes, done) => this.term.write(bytes, done),
    handed: (bytes) => {
      this.tap?.(bytes);
      // Agent detection looks at a write's output once, not at every chunk of it.
      if (bytes.length > 0) this.monitor.feed(bytes);
    },
    active: () => this.blink.activity(),
    typedElsewhere: () => (lastInput.paneId !== null && lastInput.paneId !== this.paneId ? lastInput.at : -Infinity),
  });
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
        this.output.flushAll();
        this.term.write(text);
      },
      output: (bytes, taken) => this.output.push(bytes, taken),
      focus: () => this.term.focus(),
      setRetryPill: (n) => this.view.setRetryPill(n),
      confirm: confirmDialog,
      t: tr,
    });

    this.term.attachCustomKeyEventHandler((ev) => handlePaneKey(ev, this.actions));
    this.listen('contextmenu', (ev) => handleContextMenu(ev as MouseEvent, this.actions));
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
      // A resize fits the terminal and leaves the keyboard where it is: the palette, a
      // dialog or a field may hold it while the window's layout settles.
      this.observer = new ResizeObserver(() => {
        if (!this.disposed) this.fit();
      });
      this.observer.observe(host);
    }
    this.listen('focusin', () => this.blink.activity());
    this.blink.activity();
    registerPane(paneId, this);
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

  // What the pane's keys and right clicks act on.
  private readonly actions: PaneActions = {
    copySelection: () => this.copySelection(),
    pasteInto: () => this.pasteInto(),
    openSearch: () => this.view.openSearch(),
    openMenu: (at) => this.view.setMenu(at),
    hasSelection: () => this.term.hasSelection(),
    clearSelection: () => this.term.clearSelection(),
  };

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

  dispose(): void {
    if (this.disposed) return;
    this.output.flushAll();
    this.conn.dispose();
    this.disposed = true;
    this.output.stop();
    unregisterPane(this.paneId, this);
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

// The pane the user typed in last, page-wide.
const lastInput: { paneId: string | null; at: number } = { paneId: null, at: -Infinity };

function findServerRecord(id: string): ServerLike | undefined {
  return (useAppStore.getState().servers.find((s) => s.id === id) as ServerLike | undefined) ?? findQuickServer(id);
}
