// Large session output decoded into reused buffers, with a decoder into a given array as
// the page's engine has it (Node lacks it).
import { vi } from 'vitest';
vi.mock('./bridge', () => import('./test/fakeBridge'));
import { fakeHost } from './test/fakeBridge';

Object.defineProperty(Uint8Array.prototype, 'setFromBase64', {
  configurable: true,
  value(this: Uint8Array, text: string) {
    const b = Buffer.from(text, 'base64');
    this.set(b.subarray(0, this.length));
    return { read: text.length, written: Math.min(b.length, this.length) };
  },
});
const { bytesToBase64, onSessionData, resetSessionRouting, startSessionEvents } = await import('./api');
type Taken = (n?: number) => void;

beforeEach(() => {
  fakeHost.reset();
  resetSessionRouting();
});

describe('large session output', () => {
  const big = (fill: number) => new Uint8Array(300 * 1024).fill(fill);
  const send = (bytes: Uint8Array) => fakeHost.emit('ssh-data', { sessionId: 's', b64: bytesToBase64(bytes) });

  it('reuses a buffer only once the pane has told of all its bytes', async () => {
    await startSessionEvents();
    const got: { bytes: Uint8Array; taken: Taken }[] = [];
    onSessionData('s', (bytes, taken) => got.push({ bytes, taken }));
    send(big(1));
    got[0].taken(1000);
    send(big(2));
    expect(got[1].bytes.buffer).not.toBe(got[0].bytes.buffer);
    got[0].taken();
    send(big(3));
    expect(got[2].bytes.buffer).toBe(got[0].bytes.buffer);
    // What the pane still holds is untouched, and every piece is as sent.
    const same = (a: Uint8Array, b: Uint8Array) => Buffer.compare(a, b) === 0;
    expect(same(got[1].bytes, big(2))).toBe(true);
    expect(same(got[2].bytes, big(3))).toBe(true);
    expect(fakeHost.acked.get('s')).toBe(300 * 1024);
  });
});
