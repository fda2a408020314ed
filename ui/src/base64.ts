// Standard base64 (with padding) of bytes and of UTF-8 text.

// The engine's own conversions where it has them (one native pass, no binary string).
interface NativeBase64 {
  fromBase64?: (text: string) => Uint8Array;
}
interface NativeBytes {
  toBase64?: () => string;
  setFromBase64?: (text: string) => { read: number; written: number };
}
const fromNative = (Uint8Array as unknown as NativeBase64).fromBase64;
const toNative = typeof (new Uint8Array(0) as unknown as NativeBytes).toBase64 === 'function';
/** The engine decodes base64 into an array it is given. */
export const decodesInto = typeof (new Uint8Array(0) as unknown as NativeBytes).setFromBase64 === 'function';

// Bounds the number of values handed to String.fromCharCode in one call.
const SLICE = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  if (toNative) return (bytes as unknown as Required<NativeBytes>).toBase64();
  let s = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE) as unknown as number[]);
  }
  return btoa(s);
}

export function base64ToBytes(b64: string): Uint8Array {
  if (fromNative) return fromNative.call(Uint8Array, b64);
  const s = atob(b64);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

/** Decodes `b64` into the start of `into` (only where `decodesInto`, and large enough for
 *  it) and returns the bytes it wrote. */
export function base64IntoBytes(b64: string, into: Uint8Array): Uint8Array {
  const { read, written } = (into as unknown as Required<NativeBytes>).setFromBase64(b64);
  if (read !== b64.length) throw new SyntaxError('base64: not base64, or no room for it');
  return into.subarray(0, written);
}

export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}
