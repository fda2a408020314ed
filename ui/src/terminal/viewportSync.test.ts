import { Terminal } from '@xterm/xterm';
import { syncViewportPerParse } from './viewportSync';
import { stubMatchMedia } from '../test/matchMedia';

interface Core {
  _viewport: { _sync(ydisp?: number): void };
  _inputHandler: { parse(...args: unknown[]): unknown };
}
const coreOf = (term: Terminal) => (term as unknown as { _core: Core })._core;
const write = (term: Terminal, data: string) => new Promise<void>((r) => term.write(data, r));
const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}\r\n`).join('');

beforeAll(stubMatchMedia);

// An opened terminal whose scroll-area updates are counted, with their arguments.
function opened(patch: boolean) {
  const host = document.createElement('div');
  document.body.append(host);
  const term = new Terminal({ cols: 40, rows: 10, scrollback: 5000 });
  term.open(host);
  const core = coreOf(term);
  const syncs: (number | undefined)[][] = [];
  const sync = core._viewport._sync;
  core._viewport._sync = function (this: unknown, ...args: [number?]) {
    syncs.push(args);
    return sync.apply(this, args);
  };
  const before = { sync: core._viewport._sync, parse: core._inputHandler.parse };
  if (patch) syncViewportPerParse(term);
  const dispose = () => {
    term.dispose();
    host.remove();
  };
  return { term, core, syncs, before, dispose };
}

describe('syncViewportPerParse', () => {
  it('finds the parser and viewport it reaches into in this version of the terminal', () => {
    const t = opened(true);
    expect(typeof t.before.sync).toBe('function');
    expect(t.core._viewport._sync).not.toBe(t.before.sync);
    expect(t.core._inputHandler.parse).not.toBe(t.before.parse);
    t.dispose();
  });

  it('brings the scroll area up to date once per parsed write instead of once per line', async () => {
    const plain = opened(false);
    await write(plain.term, lines(2000));
    const perLine = plain.syncs.length;
    plain.dispose();
    expect(perLine).toBeGreaterThan(1000);

    const t = opened(true);
    await write(t.term, lines(2000));
    expect(t.syncs.length).toBeGreaterThan(0);
    expect(t.syncs.length).toBeLessThan(perLine / 100);
    expect(t.term.buffer.active.baseY).toBe(2000 - 10 + 1);
    // outside a parse it goes through at once, as before
    const n = t.syncs.length;
    t.core._viewport._sync();
    t.core._viewport._sync(3);
    expect(t.syncs.slice(n)).toEqual([[], [3]]);
    t.dispose();
  });

  it('during a parse lets a sync for a given position through and holds the others to its end', async () => {
    const t = opened(true);
    const seen: number[] = [];
    t.term.parser.registerOscHandler(777, () => {
      t.core._viewport._sync(7);
      seen.push(t.syncs.length);
      t.core._viewport._sync();
      seen.push(t.syncs.length);
      return true;
    });
    const n = t.syncs.length;
    await write(t.term, 'a\x1b]777;x\x07b');
    expect(seen).toEqual([n + 1, n + 1]);
    expect(t.syncs.slice(n)).toEqual([[7], []]);
    t.dispose();
  });
});
