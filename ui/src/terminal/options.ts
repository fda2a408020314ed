// Terminal options from the settings, the pane's own keys and the right-click modes.

export const FONT_FALLBACK = ', Menlo, Consolas, monospace';
export const ZOOM_MIN = 8;
export const ZOOM_MAX = 30;
export const DEFAULT_FONT_SIZE = 14;

export interface TermSettings {
  font?: string | null;
  fontSize?: number | null;
  lineHeight?: number | null;
  scrollback?: number | null;
  cursorStyle?: string | null;
  cursorBlink?: boolean | null;
  termPadBottom?: number | null;
  rightClick?: string | null;
}

export type CursorStyle = 'block' | 'underline' | 'bar';

export interface CreationOptions {
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  scrollback: number;
  cursorStyle: CursorStyle;
  cursorBlink: boolean;
  allowProposedApi: true;
  macOptionIsMeta: true;
}

// The terminal refuses a line height below 1 by throwing, which would take the page down;
// such a value (any the file may hold) is taken as 1.
const usableLineHeight = (v: number) => (Number.isFinite(v) && v >= 1 ? v : 1);

export function creationOptions(s: TermSettings | null): CreationOptions {
  return {
    fontFamily: (s?.font ?? 'JetBrains Mono') + FONT_FALLBACK,
    fontSize: s?.fontSize ?? DEFAULT_FONT_SIZE,
    lineHeight: usableLineHeight(s?.lineHeight ?? 1),
    scrollback: s?.scrollback ?? 100000,
    cursorStyle: (s?.cursorStyle ?? 'bar') as CursorStyle,
    cursorBlink: s?.cursorBlink ?? true,
    allowProposedApi: true,
    macOptionIsMeta: true,
  };
}

// Options applied to a live terminal: a value of 0, an empty text or none leaves the option as
// it is; cursor blink whenever it is set.
export function liveOptions(s: TermSettings | null): Partial<CreationOptions> {
  const out: Partial<CreationOptions> = {};
  if (!s) return out;
  if (s.font) out.fontFamily = s.font + FONT_FALLBACK;
  if (s.fontSize) out.fontSize = s.fontSize;
  if (s.lineHeight) out.lineHeight = usableLineHeight(s.lineHeight);
  if (s.scrollback) out.scrollback = s.scrollback;
  if (s.cursorStyle) out.cursorStyle = s.cursorStyle as CursorStyle;
  if (s.cursorBlink !== undefined && s.cursorBlink !== null) out.cursorBlink = s.cursorBlink;
  return out;
}

export function zoomed(fontSize: number | null | undefined, step: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, (fontSize ?? DEFAULT_FONT_SIZE) + step));
}

export type PaneKey = 'copy' | 'paste' | 'find' | 'zoomIn' | 'zoomOut' | 'zoomReset';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey?: boolean;
}

// The pane's own Ctrl keys; Ctrl+C and Ctrl+V without Shift stay the terminal's.
export function paneKeyFor(ev: KeyLike): PaneKey | null {
  if (!ev.ctrlKey && !ev.metaKey) return null;
  const key = ev.key.toLowerCase();
  if (ev.shiftKey && key === 'c') return 'copy';
  if (ev.shiftKey && key === 'v') return 'paste';
  if (key === 'f') return 'find';
  if (key === '=' || key === '+') return 'zoomIn';
  if (key === '-') return 'zoomOut';
  if (key === '0') return 'zoomReset';
  return null;
}

export type RightClickAction = 'paste' | 'copy' | 'menu';

export function rightClickAction(mode: string | null | undefined, hasSelection: boolean): RightClickAction {
  if (mode === 'paste') return 'paste';
  if (mode === 'smart') return hasSelection ? 'copy' : 'paste';
  return 'menu';
}
