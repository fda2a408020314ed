import { Buffer } from 'node:buffer';
import { base64ToBytes, bytesToBase64, textToBase64 } from './base64';

describe('base64', () => {
  const all = new Uint8Array(256).map((_, i) => i);
  const big = new Uint8Array(100_000).map((_, i) => (i * 31 + (i >> 8)) & 255);

  it.each([
    { name: 'empty', bytes: new Uint8Array(0) },
    { name: 'every byte value', bytes: all },
    { name: 'one byte short of a slice', bytes: big.subarray(0, 32_767) },
    { name: 'exactly one slice', bytes: big.subarray(0, 32_768) },
    { name: 'several slices plus a tail', bytes: big },
  ])('$name encodes like a one-step encoder and round-trips', ({ bytes }) => {
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(Buffer.from(base64ToBytes(text)).equals(Buffer.from(bytes))).toBe(true);
  });

  it('round-trips a large array without overflowing the call stack', () => {
    const huge = new Uint8Array(1 << 21).map((_, i) => (i * 7) & 255);
    const back = base64ToBytes(bytesToBase64(huge));
    expect(Buffer.from(back).equals(Buffer.from(huge))).toBe(true);
  }, 30_000); // megabytes of work: give a loaded machine time

  it.each([
    { text: '', want: '' },
    { text: 'ls -la\r', want: 'bHMgLWxhDQ==' },
    { text: '한글 ✓', want: Buffer.from('한글 ✓', 'utf8').toString('base64') },
    { text: '😀', want: '8J+YgA==' },
  ])('textToBase64($text) sends UTF-8 bytes', ({ text, want }) => {
    expect(textToBase64(text)).toBe(want);
  });
});
