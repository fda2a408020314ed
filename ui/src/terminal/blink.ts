// A blinking cursor makes the page draw a frame twice a second, which under a software
// renderer costs a good share of a core. After BLINK_REST_MS without input, output or
// focus the cursor holds still, as the desktop's own text fields do, and the next of
// these makes it blink again.

export const BLINK_REST_MS = 10000;

export class BlinkRest {
  private last = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private resting = false;

  constructor(
    private readonly wanted: () => boolean,
    private readonly setBlink: (blink: boolean) => void,
    private readonly now: () => number,
  ) {}

  activity(): void {
    this.last = this.now();
    if (this.resting) {
      this.resting = false;
      if (this.wanted()) this.setBlink(true);
    }
    if (this.timer === null) this.arm(BLINK_REST_MS);
  }

  // The setting was applied again: a resting cursor keeps still.
  reapply(): void {
    if (this.resting && this.wanted()) this.setBlink(false);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private arm(ms: number): void {
    this.timer = setTimeout(() => this.check(), ms);
  }

  private check(): void {
    this.timer = null;
    const quiet = this.now() - this.last;
    if (quiet < BLINK_REST_MS) return this.arm(BLINK_REST_MS - quiet);
    this.resting = true;
    if (this.wanted()) this.setBlink(false);
  }
}
