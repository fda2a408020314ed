// The text typed into a shell for a stored or dropped file's path.

// Characters that a shell reads as anything but part of a word.
const PLAIN = /^[A-Za-z0-9_./~+,:@%=-]+$/;
// Line breaks, escapes and other control characters could run or edit a command line.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export type TypedPath = { ok: true; text: string } | { ok: false };

// A plain path is typed as it is, one blank after. Any other path goes in double
// quotes, with the characters that would end or expand inside them escaped, so a
// file name can never split into words or run anything. A "!" would trigger history
// expansion inside double quotes (and its backslash would stay), so such a path is
// single-quoted instead. Control characters are refused: no quoting makes a line
// break safe to type.
export function typedPath(path: string): TypedPath {
  if (path === '' || CONTROL.test(path)) return { ok: false };
  if (PLAIN.test(path)) return { ok: true, text: `${path} ` };
  if (path.includes('!')) return { ok: true, text: `'${path.replace(/'/g, `'\\''`)}' ` };
  return { ok: true, text: `"${path.replace(/["$`\\]/g, (c) => `\\${c}`)}" ` };
}
