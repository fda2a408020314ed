import {
  BACKGROUND_SLICE,
  FLOOD_MS,
  FLOOD_WRITE,
  FLOOD_WRITE_MIN,
  FRAME_STAND_IN_MS,
  IDLE_MS,
  INPUT_PRIORITY_MS,
  OutputPacer,
  pageClock,
  type PacerClock,
} from './outputPacer';

const KB = 1024;

// The page's one thread in fake time: tasks run one at a time in the order they are
// due, and a task that keeps the thread busy (a terminal parsing) holds all others back.
class FakePage implements PacerClock {
  private time = 0;
  private seq = 0;
  private tasks: { at: number; seq: number; fn: () => void }[] = [];
  now = () => this.time;
  setTimeout = (fn: () => void, ms: number) =>
    this.add(this.time + Math.max(0, ms), fn) as unknown as ReturnType<typeof setTimeout>;
  clearTimeout = (id: unknown) => void (this.tasks = this.tasks.filter((t) => t.seq !== id));
  requestFrame = (fn: () => void) => this.add((Math.floor(this.time / 16) + 1) * 16, fn);
  cancelFrame = (id: number) => this.clearTimeout(id);
  busy(ms: number) {
    this.time += ms;
  }
  run() {
    while (this.tasks.length > 0) {
      const next = this.tasks.reduce((a, b) => (b.at < a.at || (b.at === a.at && b.seq < a.seq) ? b : a));
      this.tasks.splice(this.tasks.indexOf(next), 1);
      this.time = Math.max(this.time, next.at);
      next.fn();
    }
  }
  private add(at: number, fn: () => void) {
    this.tasks.push({ at, seq: ++this.seq, fn });
    return this.seq;
  }
}

// A terminal that parses its writes in order, `rate` bytes a millisecond, and keeps what it
// parsed as it is at the end of the parse (a buffer reused too early shows there). On the
// page's clock its parse lets the page's timers run meanwhile; on a FakePage it holds the
// page's thread as a real parse does.
function pane({ rate = 100 * KB, page }: { rate?: number; page?: FakePage } = {}) {
  const clock: PacerClock = page ?? pageClock;
  const writes: { at: number; size: number }[] = [];
  const parsed: Uint8Array[] = [];
  let typedAt = -Infinity;
  let sent = 0;
  let acked = 0;
  let parsedBytes = 0;
  let stopped = false;
  let parsedBy = -Infinity;
  const pacer = new OutputPacer(
    {
      write(bytes, done) {
        const now = clock.now();
        writes.push({ at: now, size: bytes.length });
        const finish = () => {
          parsed.push(bytes.slice());
          parsedBytes += bytes.length;
          done();
        };
        if (page) {
          page.setTimeout(() => {
            page.busy(bytes.length / rate);
            finish();
          }, 0);
          return;
        }
        parsedBy = Math.max(parsedBy, now) + bytes.length / rate;
        setTimeout(finish, parsedBy - now);
      },
      handed: () => {},
      active: () => {},
      typedElsewhere: () => typedAt,
    },
    clock,
  );
  // Numbered bytes, so that order and completeness show in what was parsed.
  const push = (size: number) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (sent + i) % 251;
    sent += size;
    let left = size;
    pacer.push(bytes, (n) => {
      const k = n ?? left;
      left -= k;
      acked += k;
      // the host hears of output only once the terminal has parsed it
      if (!stopped) expect(acked).toBeLessThanOrEqual(parsedBytes);
    });
  };
  const whole = () => {
    const all = new Uint8Array(parsed.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parsed) all.set(p, (at += p.length) - p.length);
    for (let i = 0; i < all.length; i++) if (all[i] !== i % 251) return false;
    return all.length === sent;
  };
  return {
    pacer,
    push,
    writes,
    whole,
    acked: () => acked,
    sent: () => sent,
    typed: () => (typedAt = clock.now()),
    stop: () => {
      stopped = true;
      pacer.stop();
    },
  };
}

const settle = () => vi.advanceTimersByTimeAsync(60_000);

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  vi.advanceTimersByTime(10_000);
});
afterEach(() => vi.useRealTimers());

describe('OutputPacer', () => {
  it('writes an echo at once, and what follows within a frame as one write at the frame', async () => {
    const p = pane();
    p.push(5);
    expect(p.writes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2);
    p.push(10);
    p.push(20);
    p.push(30);
    expect(p.writes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(p.writes.map((w) => w.size)).toEqual([5, 60]);
    // quiet for longer than IDLE_MS: at once again
    await vi.advanceTimersByTimeAsync(IDLE_MS + 1);
    p.push(7);
    expect(p.writes.at(-1)!.size).toBe(7);
    await settle();
    expect(p.whole()).toBe(true);
    expect(p.acked()).toBe(p.sent());
  });

  it('hands a flood over once every FLOOD_MS at most, whole and in order', async () => {
    const p = pane({ rate: 10 * KB });
    // 64 KiB every 5 ms for a second: 12.8 MB/s
    for (let t = 0; t < 1000; t += 5) {
      p.push(64 * KB);
      await vi.advanceTimersByTimeAsync(5);
    }
    await settle();
    const gaps = p.writes.slice(1).map((w, i) => w.at - p.writes[i].at);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(FLOOD_MS - 1);
    expect(p.whole()).toBe(true);
    expect(p.acked()).toBe(p.sent());
  });

  it.each([
    { rate: 1 * KB, most: FLOOD_WRITE_MIN, mib: 6, what: 'a slow terminal gets the least a flooding write holds' },
    { rate: 16 * KB, most: 1600 * KB, mib: 8, what: 'a middling one what it parses in FLOOD_PARSE_MS' },
    { rate: 1024 * KB, most: FLOOD_WRITE, mib: 24, what: 'a fast one at most FLOOD_WRITE' },
  ])('sizes a flood’s writes by the parse rate: $what', ({ rate, most, mib }) => {
    const page = new FakePage();
    const p = pane({ rate, page });
    // a backlog at once
    for (let i = 0; i < mib; i++) p.push(1024 * KB);
    page.run();
    // the first write is of what came first; those after it know the rate
    const later = p.writes.slice(1).map((w) => w.size);
    expect(later.length).toBeGreaterThan(4);
    expect(later.slice(0, -1).every((n) => n === most)).toBe(true);
    expect(p.whole()).toBe(true);
    expect(p.acked()).toBe(p.sent());
  });

  it('while the user types in another pane, hands over a slice a frame, and all once the typing stops', async () => {
    const p = pane();
    p.typed();
    p.push(300 * KB);
    p.push(300 * KB);
    await vi.advanceTimersByTimeAsync(INPUT_PRIORITY_MS / 2);
    const during = p.writes.map((w) => w.size);
    expect(during.length).toBeGreaterThan(5);
    expect(Math.max(...during)).toBeLessThanOrEqual(BACKGROUND_SLICE);
    // parts of a chunk are told of as they are parsed
    expect(p.acked()).toBe(during.reduce((n, s) => n + s, 0));
    await vi.advanceTimersByTimeAsync(INPUT_PRIORITY_MS);
    await settle();
    expect(p.writes.at(-1)!.size).toBeGreaterThan(BACKGROUND_SLICE);
    expect(p.whole()).toBe(true);
    expect(p.acked()).toBe(p.sent());
  });

  it('hands over everything at once when asked, and nothing once stopped', async () => {
    const p = pane();
    p.typed();
    p.push(40 * KB);
    p.push(40 * KB);
    p.pacer.flushAll();
    expect(p.writes.map((w) => w.size).reduce((n, s) => n + s, 0)).toBe(80 * KB);
    await settle();
    p.stop();
    const before = p.writes.length;
    p.push(10);
    p.push(10);
    await settle();
    expect(p.writes).toHaveLength(before);
    expect(p.acked()).toBe(p.sent());
  });

  it('writes at the stand-in timer where the page draws no frames', async () => {
    const page = new FakePage();
    page.requestFrame = () => 0;
    const p = pane({ page });
    p.push(5);
    p.push(5);
    page.run();
    expect(p.writes.map((w) => w.at)).toEqual([0, FRAME_STAND_IN_MS]);
  });
});
