// A pane's session: connect arguments, the end of a session, failures with the host-key
// question, and the manual and automatic reconnects.

import type { Taken } from '../api';
import type { ConnectParams, LocalParams, PaneStatus } from '../types';
import { log } from '../log';

export interface ServerLike {
  id: string;
  kind?: string;
  host: string;
  port: number;
  user: string;
  auth: string;
  keyRef?: string | null;
  term: string;
  startup?: string | null;
  applyMorvPreset: boolean;
  jump?: string | null;
}

export interface PaneLike {
  id: string;
  kind: string;
  serverId?: string;
  password?: string;
  launchCwd?: string;
  launchStartup?: string;
  status?: PaneStatus;
  error?: string;
}

// What a connection changes of its pane.
export type PanePatch = {
  sessionId?: string;
  status?: PaneStatus;
  error?: string;
  cols?: number;
  rows?: number;
};

export const MAX_ATTEMPTS = 40;

// 2 s after the first failed attempt, then 4 s, 8 s and 15 s after every later one.
export function retryDelay(n: number): number {
  return Math.min(15000, 2000 * 2 ** Math.min(3, n - 1));
}

// Keys left out when empty stay absent from the JSON; an empty startup is sent as null.
export function buildSshParams(server: ServerLike, pane: PaneLike, cols: number, rows: number): ConnectParams {
  const p: ConnectParams = {
    host: server.host,
    port: server.port,
    user: server.user,
    auth: server.auth,
    serverId: server.id,
  };
  if (pane.password) p.password = pane.password;
  if (server.keyRef) p.keyPath = server.keyRef;
  p.term = server.term;
  p.cols = cols;
  p.rows = rows;
  p.startup = server.startup ? server.startup : null;
  p.applyMorvPreset = server.applyMorvPreset;
  if (server.jump) p.jumpServerId = server.jump;
  return p;
}

export function buildLocalParams(
  pane: PaneLike,
  defaultShell: string | null | undefined,
  cols: number,
  rows: number,
): LocalParams {
  return {
    shell: defaultShell ? defaultShell : null,
    cwd: pane.launchCwd ?? null,
    cols,
    rows,
    startup: pane.launchStartup ?? null,
  };
}

// A command's error text unchanged; an Error of the page in its standard text form.
export function errorText(failure: unknown): string {
  return typeof failure === 'string' ? failure : String(failure);
}

export interface HostPort {
  host: string;
  port: number;
}

// The server and every host of its jump chain, each once.
export function hostKeyCandidates(
  server: ServerLike | undefined,
  findServer: (id: string) => ServerLike | undefined,
): HostPort[] {
  const out: HostPort[] = [];
  const seen = new Set<string>();
  let s = server;
  while (s && !seen.has(s.id)) {
    seen.add(s.id);
    out.push({ host: s.host, port: s.port });
    s = s.jump ? findServer(s.jump) : undefined;
  }
  return out;
}

const HOST_KEY_RE = /^HOST_KEY_CHANGED:([^:]+):(\d+)$/;

// A refused changed host key: only the whole error text, naming one of the connection's own
// hosts, so that a server's message that happens to contain the marker cannot raise the question.
export function parseHostKeyChanged(text: string, candidates: HostPort[]): HostPort | null {
  const m = HOST_KEY_RE.exec(text);
  if (!m) return null;
  const host = m[1];
  const port = Number(m[2]);
  return candidates.some((c) => c.host === host && c.port === port) ? { host, port } : null;
}

export interface ConnectionApi {
  sshConnect(params: ConnectParams): Promise<string>;
  localConnect(params: LocalParams): Promise<string>;
  sshDisconnect(sessionId: string): Promise<unknown>;
  forgetHostKey(host: string, port: number): Promise<unknown>;
}

export interface SessionRouting {
  onSessionData(sessionId: string, handler: (bytes: Uint8Array, taken: Taken) => void): void;
  // The reason is a CloseReason (types.ts); the seam takes any text.
  onSessionClosed(sessionId: string, handler: (reason: string) => void): void;
  dropSession(sessionId: string): void;
}

export interface ConnectionDeps {
  api: ConnectionApi;
  routing: SessionRouting;
  pane(): PaneLike | null;
  findServer(id: string): ServerLike | undefined;
  defaultShell(): string | null | undefined;
  autoReconnect(): boolean | null | undefined;
  setPane(patch: PanePatch): void;
  closePane(): void;
  fit(): { cols: number; rows: number };
  write(text: string): void;
  output(bytes: Uint8Array, taken: Taken): void;
  focus(): void;
  setRetryPill(n: number | null): void;
  confirm(message: string): Promise<boolean>;
  t(key: string, values?: Record<string, string | number>): string;
}

class PaneGone extends Error {}

interface Series {
  n: number;
  active: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

export const redLine = (text: string) => `\r\n\x1b[31m${text}\x1b[0m\r\n`;
export const greyLine = (text: string) => `\r\n\x1b[90m[${text}]\x1b[0m\r\n`;

export class PaneConnection {
  sessionId: string | null = null;
  private series: Series = { n: 0, active: false, timer: null };
  private inflight: Promise<void> | null = null;
  private disposed = false;

  constructor(private readonly deps: ConnectionDeps) {}

  get retrying(): boolean {
    return this.series.active;
  }

  // The first connect of a new pane.
  start(): void {
    this.connect().catch((e) => this.handleConnectError(e));
  }

  // One attempt at a time: a caller that arrives while one runs shares it, so a terminal never
  // gets a second session.
  connect(): Promise<void> {
    if (this.inflight) return this.inflight;
    const p = this.attempt().finally(() => {
      if (this.inflight === p) this.inflight = null;
    });
    this.inflight = p;
    return p;
  }

  private async attempt(): Promise<void> {
    const { cols, rows } = this.deps.fit();
    const pane = this.deps.pane();
    if (!pane) throw new PaneGone();
    let id: string;
    if (pane.kind === 'ssh') {
      const server = pane.serverId ? this.deps.findServer(pane.serverId) : undefined;
      if (!server) throw new Error('server profile not found');
      id = await this.deps.api.sshConnect(buildSshParams(server, pane, cols, rows));
    } else {
      id = await this.deps.api.localConnect(buildLocalParams(pane, this.deps.defaultShell(), cols, rows));
    }
    if (this.disposed) {
      // The pane went away while connecting: the new session has nobody to show it.
      this.deps.routing.dropSession(id);
      this.deps.api.sshDisconnect(id).catch(log.ignore('sshDisconnect'));
      throw new PaneGone();
    }
    this.sessionId = id;
    this.deps.setPane({ sessionId: id, status: 'connected', cols, rows });
    this.deps.routing.onSessionData(id, (bytes, taken) => this.deps.output(bytes, taken));
    this.deps.routing.onSessionClosed(id, (reason) => this.ended(id, reason));
  }

  private ended(id: string, reason: string): void {
    if (this.disposed || id !== this.sessionId) return;
    if (reason === 'eof' || reason === 'disconnected') {
      this.deps.closePane();
    } else if (this.deps.autoReconnect() !== false) {
      this.startAutoReconnect();
    } else {
      this.deps.setPane({ status: 'closed' });
    }
  }

  private hostKeyOf(text: string): HostPort | null {
    const pane = this.deps.pane();
    if (!pane || pane.kind !== 'ssh' || !pane.serverId) return null;
    const server = this.deps.findServer(pane.serverId);
    return parseHostKeyChanged(
      text,
      hostKeyCandidates(server, (id) => this.deps.findServer(id)),
    );
  }

  async handleConnectError(failure: unknown): Promise<void> {
    if (this.disposed || failure instanceof PaneGone) return;
    const text = errorText(failure);
    const hk = this.hostKeyOf(text);
    if (hk) {
      this.deps.setPane({ status: 'error', error: 'host key changed' });
      this.deps.write(redLine(this.deps.t('hostkey.warn')));
      const ok = await this.deps.confirm(this.deps.t('hostkey.confirm', { host: hk.host }));
      if (!ok || this.disposed) return;
      try {
        await this.deps.api.forgetHostKey(hk.host, hk.port);
      } catch (e) {
        // A failed forget shows up as the next connect's failure.
        log.debug('forgetHostKey', e);
      }
      await this.reconnectNow();
      return;
    }
    this.deps.setPane({ status: 'error', error: text });
    this.deps.write(redLine(this.deps.t('term.connectionFailed', { err: text })));
  }

  private leaveSession(): void {
    const id = this.sessionId;
    if (id === null) return;
    // Routing goes first so that the session's late "disconnected" never reaches the pane.
    this.deps.routing.dropSession(id);
    this.deps.api.sshDisconnect(id).catch(log.ignore('sshDisconnect'));
    this.sessionId = null;
  }

  async reconnectNow(): Promise<void> {
    this.stopAutoReconnect();
    if (this.disposed) return;
    if (this.inflight) {
      // An attempt is already on its way; its owner shows how it ends.
      this.deps.setPane({ status: 'connecting' });
      return;
    }
    this.leaveSession();
    this.deps.setPane({ status: 'connecting' });
    this.deps.write(greyLine(this.deps.t('term.reconnecting')));
    try {
      await this.connect();
      if (!this.disposed) this.deps.focus();
    } catch (e) {
      await this.handleConnectError(e);
    }
  }

  startAutoReconnect(): void {
    if (this.series.active || this.disposed) return;
    this.series = { n: 0, active: true, timer: null };
    void this.retryTick();
  }

  async retryTick(): Promise<void> {
    const series = this.series;
    if (this.disposed || !series.active) return;
    if (this.inflight) {
      // Let the running attempt decide: its success ends the series, its failure counts as a tick.
      this.inflight.then(
        () => this.stopAutoReconnect(),
        () => this.schedule(series, Math.max(1, series.n)),
      );
      return;
    }
    series.n += 1;
    const n = series.n;
    this.deps.setRetryPill(n);
    this.deps.setPane({ status: 'connecting' });
    this.deps.write(greyLine(this.deps.t('term.reconnectAttempt', { n })));
    this.leaveSession();
    try {
      await this.connect();
      if (this.disposed) return;
      if (this.series === series) this.stopAutoReconnect();
      this.deps.focus();
    } catch (e) {
      if (this.disposed) return;
      const stopped = !series.active || this.series !== series;
      if (stopped || n >= MAX_ATTEMPTS || this.hostKeyOf(errorText(e))) {
        if (this.series === series) this.stopAutoReconnect();
        await this.handleConnectError(e);
        return;
      }
      this.schedule(series, n);
    }
  }

  private schedule(series: Series, n: number): void {
    if (!series.active || this.series !== series || this.disposed) return;
    series.timer = setTimeout(() => {
      series.timer = null;
      void this.retryTick();
    }, retryDelay(n));
  }

  stopAutoReconnect(): void {
    this.series.active = false;
    if (this.series.timer !== null) clearTimeout(this.series.timer);
    this.series.timer = null;
    if (!this.disposed) this.deps.setRetryPill(null);
  }

  // The retry pill's cancel button.
  cancelSeries(): void {
    this.stopAutoReconnect();
    this.deps.setPane({ status: 'closed' });
  }

  // The pane is removed: leave its session and stop everything that could touch it.
  dispose(): void {
    this.stopAutoReconnect();
    this.disposed = true;
    this.leaveSession();
  }
}
