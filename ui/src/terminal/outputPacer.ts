// Session output on its way into a pane's terminal. It is gathered and handed over once
// per frame, and once per FLOOD_MS while a flood comes in: every write of its own would
// cost the page a rendering pass, which under a software renderer costs more than
// parsing it. A flooding pane hands over what its terminal parses in about
// FLOOD_PARSE_MS (a key pressed meanwhile waits for that parse); what came in beyond it
// waits here, so the terminal has its next write at hand once it has parsed this one,
// while the host reads on (its window holds more than one write). Once the terminal has
// parsed output, the host is told, so it can send the session's next output. While the
// user types in another pane, this one hands over at most BACKGROUND_SLICE a frame, so
// that a flood here leaves the page the time to show that pane's echo at once.

import type { Taken } from '../api';

/** A pane quiet for this long writes what comes at once. */
export const IDLE_MS = 20;
/** A write of this size or more makes the pane a flooding one. */
export const FLOOD_BYTES = 64 * 1024;
// At most twenty frames a second while flooding, each after a write of what the terminal
// parses in FLOOD_PARSE_MS, between FLOOD_WRITE_MIN and FLOOD_WRITE: a write every FLOOD_MS
// takes in up to 80 MB/s, more than the system's terminal hands a local session.
export const FLOOD_MS = 50;
export const FLOOD_PARSE_MS = 100;
export const FLOOD_WRITE = 4 * 1024 * 1024;
export const FLOOD_WRITE_MIN = 512 * 1024;
/** What a frame hands over while the user types in another pane, for INPUT_PRIORITY_MS. */
export const BACKGROUND_SLICE = 8 * 1024;
export const INPUT_PRIORITY_MS = 1000;
/** The timer that stands in for a frame when frames are throttled (a hidden window). */
export const FRAME_STAND_IN_MS = 50;
// Buffers a flooding pane joins a write's chunks in, at least JOIN_MIN, SPARE_BUFFERS of
// them kept: memory the page touches for the first time costs it more than the copy.
const JOIN_MIN = 256 * 1024;
const SPARE_BUFFERS = 2;

type Handle = ReturnType<typeof setTimeout>;

/** The time and the timers the pacer runs on. */
export interface PacerClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): Handle;
  clearTimeout(handle: Handle): void;
  /** Runs fn before the next frame; 0 where the page has no frames. */
  requestFrame(fn: () => void): number;
  cancelFrame(handle: number): void;
}

/** The page's clock, read at each use (tests may stand it still). */
export const pageClock: PacerClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h),
  requestFrame: (fn) => (typeof requestAnimationFrame !== 'undefined' ? requestAnimationFrame(fn) : 0),
  cancelFrame: (h) => cancelAnimationFrame(h),
};

/** The terminal the output goes to. */
export interface PacerTerminal {
  /** Parses the bytes (read during the call only, or until done), then calls done. */
  write(bytes: Uint8Array, done: () => void): void;
  /** What each write hands over, as it is handed (agent detection, the output tap). */
  handed(bytes: Uint8Array): void;
  /** Output is being handed over. */
  active(): void;
  /** When the user last typed in another pane; -Infinity when never. */
  typedElsewhere(): number;
}

export class OutputPacer {
  private pending: { bytes: Uint8Array; taken: Taken }[] = [];
  private frame = 0;
  private timer: Handle | null = null;
  private lastFlush = -Infinity;
  private flooding = false;
  private parsing = 0; // writes the terminal has yet to parse
  private parseRate = 0; // bytes a millisecond the terminal parsed lately; 0 before it is known
  private readonly spare: Uint8Array[] = [];
  private stopped = false;

  constructor(
    private readonly terminal: PacerTerminal,
    private readonly clock: PacerClock = pageClock,
  ) {}

  /** Output for the terminal; `taken` tells the host once it is parsed. */
  push(bytes: Uint8Array, taken: Taken): void {
    this.pending.push({ bytes, taken });
    if (this.pending.length > 1) return this.hurry();
    // A pane that has been quiet for a frame (an echo, a prompt), or a flooding one for
    // FLOOD_MS, writes at once.
    if (this.clock.now() - this.lastFlush > (this.flooding ? FLOOD_MS : IDLE_MS)) return this.flush(this.slice());
    this.schedule();
  }

  /** Hands over all that waits, at once: before a write of the pane's own, or its end. */
  flushAll(): void {
    this.flush();
  }

  /** The terminal is gone: what comes later is told of as taken, and written nowhere. */
  stop(): void {
    this.stopped = true;
  }

  private schedule(now = false): void {
    if (this.frame || this.timer) return;
    // A flooding pane hands its terminal what came in every FLOOD_MS: the terminal draws a
    // frame after each write it parses, and each frame costs the page far more than parsing.
    const wait = !now && this.flooding && this.budget() === Infinity ? this.lastFlush + FLOOD_MS - this.clock.now() : 0;
    if (wait > 0) {
      this.timer = this.clock.setTimeout(() => this.flush(this.slice()), wait);
      return;
    }
    this.frame = this.clock.requestFrame(() => this.flush(this.slice()));
    this.timer = this.clock.setTimeout(() => this.flush(this.slice()), FRAME_STAND_IN_MS);
  }

  // A flooding pane whose terminal has parsed all it was given, with a full write waiting,
  // writes after the next frame instead of at the mark.
  private hurry(): void {
    if (!this.flooding || this.parsing > 0 || !this.timer || this.frame) return;
    if (this.waiting() < this.floodWrite()) return;
    this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.schedule(true);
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
    return this.clock.now() - this.terminal.typedElsewhere() < INPUT_PRIORITY_MS ? BACKGROUND_SLICE : Infinity;
  }

  private flush(budget: number = Infinity): void {
    if (this.frame) this.clock.cancelFrame(this.frame);
    if (this.timer) this.clock.clearTimeout(this.timer);
    this.frame = 0;
    this.timer = null;
    if (this.pending.length === 0) return;
    // Whole chunks up to the budget; a chunk that does not fit is split, and the host is
    // told of each part once it is parsed.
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
    this.lastFlush = this.clock.now();
    this.flooding = size >= FLOOD_BYTES;
    if (!this.flooding) this.spare.length = 0;
    this.terminal.active();
    if (this.pending.length > 0) this.schedule();
    const stopped = this.stopped;
    const joined = chunks.length === 1 || stopped ? null : this.joinInto(chunks, size);
    const started = this.clock.now();
    const done = () => {
      // Bytes a millisecond, of writes large enough to tell.
      const ms = this.clock.now() - started;
      if (size >= FLOOD_BYTES && ms > 0)
        this.parseRate = this.parseRate > 0 ? 0.5 * this.parseRate + 0.5 * (size / ms) : size / ms;
      for (const t of taken) t();
      if (joined && this.flooding && this.spare.length < SPARE_BUFFERS) this.spare.push(joined);
      this.parsing -= 1;
      this.hurry();
    };
    this.parsing += 1;
    if (stopped) return done();
    const all = joined ? joined.subarray(0, size) : chunks[0];
    // One write: the terminal parses it without a break and then draws once. The bytes go
    // as they are: its own decoder keeps a character split across writes, and makes no
    // string of them.
    this.terminal.handed(all);
    if (all.length === 0) return done();
    this.terminal.write(all, done);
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
}
