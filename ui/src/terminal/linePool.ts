// The terminal's scrollback is a ring of line objects. When `clear` erases the
// scrollback (ED3), or the terminal is cleared, the ring only moves its bounds: the
// erased lines stay in their slots until new lines overwrite them, and every line the
// next output scrolls in is a copy of a blank line, a new object, until the ring is full
// again. A flood after a `clear` so allocates a whole scrollback afresh (100,000 lines of
// the window's width, hundreds of MB) while the old one waits for the engine's next full
// collection.
//
// Here the erased lines are taken out of their slots into a pool, and the terminal's
// copies of a line are made into them. A pool left unused for POOL_HOLD_MS is let go.
//
// This reaches into the terminal's buffer, which its API does not show: if the ring
// and its lines do not look as expected nothing is changed.

import type { Terminal } from '@xterm/xterm';

export const POOL_HOLD_MS = 10000;

interface Line {
  copyFrom(line: Line): void;
}

interface Ring {
  length: number;
  get(index: number): Line | undefined;
  set(index: number, value: Line | undefined): void;
  trimStart(count: number): void;
}

class Pool {
  lines: Line[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private used = 0;

  add(lines: Iterable<Line>): void {
    for (const l of lines) this.lines.push(l);
    this.touch();
  }

  take(): Line | undefined {
    const line = this.lines.pop();
    if (line) this.touch();
    return line;
  }

  clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.lines = [];
  }

  private touch(): void {
    this.used = Date.now();
    if (this.timer === null) this.arm(POOL_HOLD_MS);
  }

  private arm(ms: number): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      const idle = Date.now() - this.used;
      if (idle < POOL_HOLD_MS && this.lines.length) this.arm(POOL_HOLD_MS - idle);
      else this.lines = [];
    }, ms);
  }
}

const pool = new Pool();
const patched = new WeakSet<object>();

const isLine = (v: unknown): v is Line => typeof (v as Line | undefined)?.copyFrom === 'function';

// Lines [from, to) leave the ring: those not also held in what stays go to the pool,
// and their slots are emptied so that only the pool holds them.
function cut(ring: Ring, from: number, to: number): void {
  if (to <= from) return;
  const gone = new Set<Line>();
  for (let i = from; i < to; i++) {
    const line = ring.get(i);
    if (!isLine(line)) return;
    gone.add(line);
  }
  for (let i = 0; i < ring.length; i++) if (i < from || i >= to) gone.delete(ring.get(i)!);
  for (let i = from; i < to; i++) ring.set(i, undefined);
  pool.add(gone);
}

function patchRing(proto: object): boolean {
  const length = Object.getOwnPropertyDescriptor(proto, 'length');
  const p = proto as Ring;
  const { trimStart, get, set } = p;
  if (!length?.get || !length.set || [trimStart, get, set].some((f) => typeof f !== 'function')) return false;
  p.trimStart = function (this: Ring, count: number) {
    cut(this, 0, Math.min(count, this.length));
    trimStart.call(this, count);
  };
  Object.defineProperty(proto, 'length', {
    ...length,
    set(this: Ring, n: number) {
      if (n < this.length) cut(this, Math.max(n, 0), this.length);
      length.set!.call(this, n);
    },
  });
  return true;
}

// Once for the ring type behind `term`'s buffers and its line type.
export function reuseErasedLines(term: Terminal): void {
  const core = (term as unknown as { _core?: { buffers?: { normal?: { lines?: Ring } } } })._core;
  const ring = core?.buffers?.normal?.lines;
  const line = ring?.get?.(0);
  if (!ring || typeof ring !== 'object' || !isLine(line)) return;
  const ringProto = Object.getPrototypeOf(ring) as object;
  const lineProto = Object.getPrototypeOf(line) as { clone?: () => Line };
  const clone = lineProto.clone;
  if (patched.has(ringProto) || typeof clone !== 'function' || !patchRing(ringProto)) return;
  patched.add(ringProto);
  lineProto.clone = function (this: Line) {
    const into = pool.take();
    if (!into) return clone.call(this);
    into.copyFrom(this);
    return into;
  };
}

/** Lets go of the pool at once (tests only). */
export function dropErasedLines(): void {
  pool.clear();
}
