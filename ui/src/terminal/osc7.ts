// Decoder of the shell's OSC 7 folder report ("file://host/path").

const OSC7_RE = /^file:\/\/[^/]*(\/.*)$/;

// The folder path without its host part, %XX escapes decoded; null when the report has another
// form or an escape does not decode (the pane then keeps its folder).
export function decodeOsc7(data: string): string | null {
  const m = OSC7_RE.exec(data);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}
