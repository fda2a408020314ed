import { BLINK_REST_MS, BlinkRest } from './blink';

describe('BlinkRest', () => {
  let calls: boolean[];
  let wanted: boolean;
  let rest: BlinkRest;
  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    wanted = true;
    rest = new BlinkRest(
      () => wanted,
      (b) => calls.push(b),
      () => Date.now(),
    );
  });
  afterEach(() => {
    rest.stop();
    vi.useRealTimers();
  });

  it('holds the cursor still after a quiet spell, counted from the last activity, and blinks on the next', () => {
    rest.activity();
    vi.advanceTimersByTime(BLINK_REST_MS - 1000);
    rest.activity();
    vi.advanceTimersByTime(BLINK_REST_MS - 1);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([false]);
    rest.activity();
    expect(calls).toEqual([false, true]);
    vi.advanceTimersByTime(BLINK_REST_MS);
    expect(calls).toEqual([false, true, false]);
    rest.reapply();
    expect(calls).toEqual([false, true, false, false]);
  });

  it('leaves a cursor alone whose setting says not to blink', () => {
    wanted = false;
    rest.activity();
    vi.advanceTimersByTime(3 * BLINK_REST_MS);
    rest.activity();
    rest.reapply();
    expect(calls).toEqual([]);
  });
});
