// Agent-activity detection: classifies session output and keeps the per-pane state timeline.

import type { AgentState, PaneStatus } from '../types';
import { log } from '../log';

export type { AgentState } from '../types';
export type AgentReason = '' | 'agent-cue' | 'spinner' | 'prompt';

export const WORKING_MS = 4000;
export const STALL_MS = 120000;
export const BUFFER_LEN = 2000;
export const TICK_MS = 1500;
export const NOTIFY_THROTTLE_MS = 10000;
// A chunk longer than this is judged by its last TAIL_BYTES bytes (more when escapes
// leave fewer than BUFFER_LEN + TAIL_SLACK code units of text).
export const TAIL_BYTES = 16 * 1024;
const TAIL_SLACK = 512;

export const SPINNER_RE = /[\u2800-\u28FF\u2722\u2733\u2734\u2736\u2737\u2738\u273B\u273D\u273E]/;
export const AGENT_CUE_RE =
  /(esc to interrupt|\u2191\s*[\d.]+k?\s*tokens|\btokens\s*\u00B7|compacting|thinking\u2026|tool use)/i;
export const PROMPT_RES: readonly RegExp[] = [
  /do you want to (proceed|continue|apply|allow|make|create|run)/i,
  /make this edit/i,
  /allow this (command|tool|edit)/i,
  /\u276F\s*\d[.)]/,
  /\b\d[.)]\s*(yes|no|allow|deny|approve|reject|don'?t)/i,
  /\(y\/n\)/i,
  /\[y\/n\]/i,
  /\(yes\/no\)/i,
  /press enter to (continue|confirm)/i,
  /continue\?\s*$/im,
  /overwrite\?/i,
  /proceed\?/i,
  /waiting for your input/i,
  /confirm\?/i,
];

/* eslint-disable no-control-regex -- escape sequences */
const CSI_RE = /\x1b\[[0-9;?]*[ -/]*[@-~]/g;
const OSC_RE = /\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g;
const ESC_RE = /\x1b[@-Z\\-_]/g;
/* eslint-enable no-control-regex */

// Order matters: a CSI or OSC must go before its ESC would be taken as a two-character escape.
export function stripAnsi(text: string): string {
  return text.replace(CSI_RE, '').replace(OSC_RE, '').replace(ESC_RE, '');
}

export interface Classification {
  working: boolean;
  waiting: boolean;
  strong: boolean;
  reason: AgentReason;
}

// chunk: decoded text of one output chunk (escapes included); buffer: stripped rolling text that
// already ends with this chunk.
export function classifyOutput(chunk: string, buffer: string): Classification {
  const spinner = SPINNER_RE.test(chunk);
  const strong = AGENT_CUE_RE.test(buffer) || AGENT_CUE_RE.test(chunk);
  const working = spinner || strong;
  let reason: AgentReason = strong ? 'agent-cue' : spinner ? 'spinner' : '';
  let waiting = false;
  if (!working && PROMPT_RES.some((re) => re.test(buffer))) {
    waiting = true;
    reason = 'prompt';
  }
  return { working, waiting, strong, reason };
}

export interface DetectSettings {
  agentDetect?: boolean | null;
  notifyEnabled?: boolean | null;
  notifyAgentsOnly?: boolean | null;
}

export interface TickResult {
  // undefined: no change; null: agentState removed; else the new state.
  change?: AgentState | null;
  notify?: 'waiting' | 'stalled';
}

export interface AgentSnapshot {
  buf: string;
  state: AgentState;
  reason: AgentReason;
}

// The detection state of one pane; time is passed in so the timeline is testable.
export class AgentDetector {
  private decoder = new TextDecoder('utf-8');
  buffer = '';
  lastActivity = 0;
  waiting = false;
  state: AgentState = 'idle';
  reason: AgentReason = '';
  agentSeen = false;

  feed(bytes: Uint8Array, now: number): void {
    let text: string;
    let joined: string;
    if (bytes.length <= TAIL_BYTES) {
      text = this.decoder.decode(bytes, { stream: true });
      joined = this.buffer + stripAnsi(text);
    } else {
      // Only the chunk's end can reach the buffer: it alone is decoded, stripped and
      // classified, from a character's first byte on, with a margin for escapes.
      let from = bytes.length - TAIL_BYTES;
      for (;;) {
        while (from < bytes.length && (bytes[from] & 0xc0) === 0x80) from++;
        this.decoder.decode(); // what was held belongs to the part left out
        text = this.decoder.decode(bytes.subarray(from), { stream: true });
        joined = stripAnsi(text);
        if (joined.length >= BUFFER_LEN + TAIL_SLACK || from === 0) break;
        from = Math.max(0, bytes.length - 4 * (bytes.length - from));
      }
    }
    this.buffer = joined.length > BUFFER_LEN ? joined.slice(joined.length - BUFFER_LEN) : joined;
    const r = classifyOutput(text, this.buffer);
    if (r.reason) this.reason = r.reason;
    if (r.strong) this.agentSeen = true;
    if (r.working) {
      this.lastActivity = now;
      this.waiting = false;
    }
    if (r.waiting) this.waiting = true;
  }

  userInput(now: number): void {
    this.waiting = false;
    this.lastActivity = now;
  }

  tick(now: number, s: DetectSettings | null): TickResult {
    if (s?.agentDetect === false) {
      if (this.state === 'idle') return {};
      this.state = 'idle';
      return { change: null };
    }
    let next: AgentState;
    if (this.waiting) next = 'waiting';
    else if (now - this.lastActivity < WORKING_MS) next = 'working';
    else if (this.agentSeen && this.lastActivity > 0 && now - this.lastActivity > STALL_MS) next = 'stalled';
    else next = 'idle';
    if (next === this.state) return {};
    const previous = this.state;
    this.state = next;
    const result: TickResult = { change: next };
    const notifyOn = s?.notifyEnabled !== false;
    const agentsOnly = s?.notifyAgentsOnly !== false;
    if (notifyOn && (!agentsOnly || this.agentSeen)) {
      if (next === 'waiting' && previous !== 'waiting') result.notify = 'waiting';
      else if (next === 'stalled') result.notify = 'stalled';
    }
    return result;
  }

  snapshot(): AgentSnapshot {
    return { buf: this.buffer, state: this.state, reason: this.reason };
  }
}

// Page-wide readers of each pane's detection log, for the palette's copy entry.
const agentLogs = new Map<string, () => AgentSnapshot>();

export function registerAgentLog(paneId: string, reader: () => AgentSnapshot): void {
  agentLogs.set(paneId, reader);
}

export function unregisterAgentLog(paneId: string): void {
  agentLogs.delete(paneId);
}

export function readAgentLog(paneId: string): AgentSnapshot | null {
  const reader = agentLogs.get(paneId);
  return reader ? reader() : null;
}

export function formatAgentLog(s: AgentSnapshot): string {
  return `state=${s.state} reason=${s.reason}\n---\n${s.buf}`;
}

// Desktop notifications, throttled per key; permission is asked at most once per page.
export class Notifier {
  private permission: boolean | null = null;
  private asking: Promise<boolean> | null = null;
  private last = new Map<string, number>();

  constructor(
    private readonly now: () => number,
    private readonly ask: () => Promise<boolean>,
    private readonly show: (title: string, body: string) => void,
  ) {}

  ensurePermission(): Promise<boolean> {
    if (this.permission !== null) return Promise.resolve(this.permission);
    if (!this.asking) {
      this.asking = this.ask()
        .catch((e: unknown) => {
          log.debug('notification permission', e);
          return false;
        })
        .then((ok) => {
          this.permission = ok === true;
          return this.permission;
        });
    }
    return this.asking;
  }

  // The attempt is recorded before permission is known, so a refused one still counts.
  async notifyThrottled(title: string, body: string, key: string): Promise<void> {
    const now = this.now();
    const prev = this.last.get(key);
    if (prev !== undefined && prev > now - NOTIFY_THROTTLE_MS) return;
    // Keys name panes: those past their throttle go, and with them the panes long closed.
    for (const [k, at] of this.last) if (at <= now - NOTIFY_THROTTLE_MS) this.last.delete(k);
    this.last.set(key, now);
    if (!(await this.ensurePermission())) return;
    try {
      this.show(title, body);
    } catch (e) {
      log.debug('notification', e);
    }
  }
}

export interface MonitorDeps {
  now(): number;
  settings(): DetectSettings | null;
  setAgentState(state: AgentState | undefined): void;
  tabTitle(): string;
  translate(key: string): string;
  notify(title: string, body: string, key: string): void;
}

// Runs a pane's state timer: ticks every TICK_MS while the session is connected.
export class AgentMonitor {
  readonly detector = new AgentDetector();
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly paneId: string,
    private readonly deps: MonitorDeps,
  ) {}

  feed(bytes: Uint8Array): void {
    this.detector.feed(bytes, this.deps.now());
  }

  userInput(): void {
    this.detector.userInput(this.deps.now());
  }

  // Restarts the timer on every status change.
  setStatus(status: PaneStatus | undefined): void {
    this.stop();
    if (status === 'connected') this.timer = setInterval(() => this.tick(), TICK_MS);
  }

  tick(): void {
    const r = this.detector.tick(this.deps.now(), this.deps.settings());
    if (r.change === undefined) return;
    this.deps.setAgentState(r.change ?? undefined);
    if (r.notify === 'waiting') {
      this.deps.notify(this.deps.translate('notify.waiting'), this.deps.tabTitle(), `wait-${this.paneId}`);
    } else if (r.notify === 'stalled') {
      this.deps.notify(this.deps.translate('notify.stalled'), this.deps.tabTitle(), `stall-${this.paneId}`);
    }
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}
