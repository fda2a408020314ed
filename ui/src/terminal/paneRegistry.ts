// The page's live panes by pane id: for giving a pane the keyboard and reading its screen.

import type { PaneRuntime } from './paneRuntime';

const live = new Map<string, PaneRuntime>();

export function registerPane(paneId: string, rt: PaneRuntime): void {
  live.set(paneId, rt);
}

/** Forgets the pane, unless another runtime has taken its id meanwhile. */
export function unregisterPane(paneId: string, rt: PaneRuntime): void {
  if (live.get(paneId) === rt) live.delete(paneId);
}

export function livePane(paneId: string): PaneRuntime | undefined {
  return live.get(paneId);
}

export function livePaneIds(): string[] {
  return [...live.keys()];
}

/** The pane's buffer (or its `rows` lines up to the cursor) as text, one line per row,
 *  trailing blanks trimmed; null for an unknown pane. */
export function paneBufferText(paneId: string, rows?: number): string | null {
  const rt = live.get(paneId);
  if (!rt) return null;
  const buf = rt.term.buffer.active;
  const end = rows ? buf.baseY + buf.cursorY + 1 : buf.length;
  const lines: string[] = [];
  for (let i = rows ? Math.max(0, end - rows) : 0; i < end; i++)
    lines.push(buf.getLine(i)?.translateToString(true) ?? '');
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.join('\n');
}

/** Gives a live pane's terminal the keyboard focus; false when the pane has none. */
export function focusPane(paneId: string): boolean {
  const rt = live.get(paneId);
  if (!rt) return false;
  rt.term.focus();
  return true;
}
