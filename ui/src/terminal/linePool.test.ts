import { afterEach, describe, expect, it, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { POOL_HOLD_MS, dropErasedLines, reuseErasedLines } from './linePool';

interface RingView {
  length: number;
  get(i: number): object | undefined;
}
const ringOf = (term: Terminal) =>
  (term as unknown as { _core: { buffers: { normal: { lines: RingView } } } })._core.buffers.normal.lines;
const objects = (term: Terminal) => {
  const ring = ringOf(term);
  return Array.from({ length: ring.length }, (_, i) => ring.get(i)!);
};
const write = (term: Terminal, data: string) => new Promise<void>((r) => term.write(data, r));
const lines = (from: number, n: number, style = '') =>
  Array.from({ length: n }, (_, i) => `${style}line ${from + i} ${'x'.repeat((from + i) % 37)}\x1b[0m\r\n`).join('');
const ED3 = '\x1b[H\x1b[2J\x1b[3J';

// What the buffer shows: every line's text, wrap flag and the colours of its first cells.
function snapshot(term: Terminal) {
  const buf = term.buffer.normal;
  const cell = buf.getNullCell();
  const out: string[] = [];
  for (let y = 0; y < buf.length; y++) {
    const line = buf.getLine(y)!;
    const colours = [0, 1, 5].map((x) =>
      line.getCell(x, cell) ? `${cell.getFgColor()}/${cell.getBgColor()}/${cell.getWidth()}` : '-',
    );
    out.push(`${line.isWrapped ? '+' : ' '}${line.translateToString(true)}|${colours.join(',')}`);
  }
  return { out, cursor: [buf.cursorX, buf.cursorY, buf.baseY, buf.viewportY] };
}

// Floods, erasures and a reflow, as a shell session would bring them.
async function session(term: Terminal) {
  const seen: ReturnType<typeof snapshot>[] = [];
  await write(term, lines(0, 300));
  await write(term, ED3 + lines(300, 120, '\x1b[31;44m'));
  seen.push(snapshot(term));
  await write(term, 'prompt$ ');
  term.clear();
  await write(term, 'typed' + '\r\n' + lines(500, 60, '\x1b[1;32m'));
  seen.push(snapshot(term));
  await write(term, ED3 + '界'.repeat(30) + '\r\n' + lines(600, 250));
  seen.push(snapshot(term));
  term.resize(23, 10);
  await write(term, ED3 + lines(900, 40));
  term.resize(40, 12);
  await write(term, lines(1000, 30));
  seen.push(snapshot(term));
  return seen;
}

const terminal = () => new Terminal({ cols: 40, rows: 10, scrollback: 200, allowProposedApi: true });

describe('reuseErasedLines', () => {
  afterEach(() => {
    vi.useRealTimers();
    dropErasedLines();
  });

  it('leaves what the terminal holds as it was, and reuses the erased lines', async () => {
    // Reference first: the reuse is installed for all terminals of the page.
    const plain = terminal();
    const expected = await session(plain);
    plain.dispose();

    const term = terminal();
    reuseErasedLines(term);
    await write(term, lines(0, 300));
    const before = new Set(objects(term));
    await write(term, ED3 + lines(300, 50));
    const after = objects(term);
    expect(after.filter((l) => before.has(l)).length).toBeGreaterThan(40);
    expect(new Set(after).size).toBe(after.length);
    term.dispose();

    const again = terminal();
    reuseErasedLines(again);
    const seen = await session(again);
    expect(seen).toEqual(expected);
    const all = objects(again);
    expect(new Set(all).size).toBe(all.length);
    again.dispose();
  });

  it('lets the erased lines go once left unused', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const term = terminal();
    reuseErasedLines(term);
    const flush = async (data: string) => {
      const done = write(term, data);
      await vi.advanceTimersByTimeAsync(50);
      await done;
    };
    await flush(lines(0, 300));
    const before = new Set(objects(term));
    await flush(ED3);
    await vi.advanceTimersByTimeAsync(POOL_HOLD_MS + 100);
    await flush(lines(300, 50));
    expect(objects(term).filter((l) => before.has(l)).length).toBeLessThanOrEqual(10);
    term.dispose();
  });
});
