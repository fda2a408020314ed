import { b64ToBytes, bytesToB64 } from './base64';

describe('base64', () => {
  it('round-trips every byte value', () => {
    const all = new Uint8Array(256).map((_, i) => i);
    expect(b64ToBytes(bytesToB64(all))).toEqual(all);
  });
  it('round-trips a large array without overflowing the call stack', () => {
    const big = new Uint8Array(1 << 20).map((_, i) => (i * 31) & 255);
    expect(b64ToBytes(bytesToB64(big))).toEqual(big);
  });
});
