// The terminal's scrollback is a ring of line objects. When `clear` erases the
// scrollback (ED3), or the terminal is cleared, the ring only moves its bounds: the
// erased lines stay in their slots until new lines overwrite them, and every line the
// next output scrolls in is a new object. A flood after a `clear` so allocates a whole
// scrollback afresh (100,000 lines of the window's width, hundreds of MB) while the
// old one waits for the engine's next full collection.
//
// Here the erased lines are taken out of their slots into a pool, and the lines the
// ring takes in are copied into them; the copy the terminal made dies young. A pool
// left unused for POOL_HOLD_MS is let go.
//
// This reaches into the terminal's buffer, which its API does not show: if the ring
// does not look as expected nothing is changed.

import type { Terminal } from '@xterm/xterm';

export const POOL_HOLD_MS = 10000;

interface Line {
  copyFrom(line: Line): void;
}

interface Ring {
  length: number;
  get(index: number): Line | undefined;
  set(index: number, value: Line | undefined): void;
  push(value: Line): void;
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

const pools = new WeakMap<Ring, Pool>();
const patched = new WeakSet<object>();

const isLine = (v: unknown): v is Line => typeof (v as Line | undefined)?.copyFrom === 'function';

// Lines [from, to) leave the ring: those not also held in what stays go to its pool,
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
  let pool = pools.get(ring);
  if (!pool) pools.set(ring, (pool = new Pool()));
  pool.add(gone);
}

function patch(proto: object): void {
  if (patched.has(proto)) return;
  const length = Object.getOwnPropertyDescriptor(proto, 'length');
  const p = proto as Ring;
  const { trimStart, push, get, set } = p;
  if (!length?.get || !length.set || [trimStart, push, get, set].some((f) => typeof f !== 'function')) return;
  patched.add(proto);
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
  p.push = function (this: Ring, value: Line) {
    const line = isLine(value) ? pools.get(this)?.take() : undefined;
    if (line) line.copyFrom(value);
    push.call(this, line ?? value);
  };
}

// Once for the ring type behind `term`'s buffers.
export function reuseErasedLines(term: Terminal): void {
  const core = (term as unknown as { _core?: { buffers?: { normal?: { lines?: unknown } } } })._core;
  const ring = core?.buffers?.normal?.lines;
  if (ring && typeof ring === 'object') patch(Object.getPrototypeOf(ring) as object);
}
