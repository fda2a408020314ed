// The page's view of its panes' screens for the window tests and benchmarks, on the
// window as __morvalenPanes. main.tsx installs it only when the program runs with
// --automation.

import { livePane, livePaneIds, paneBufferText } from './paneRegistry';

/** Sees every piece of session output a pane hands its terminal; the bytes are the
 *  tap's to read during the call only. */
export type OutputTap = ((bytes: Uint8Array) => void) | null;

export interface PaneHooks {
  ids(): string[];
  text(paneId: string, rows?: number): string | null;
  /** Writes straight into a pane's terminal, past the session; resolves once parsed. */
  write(paneId: string, data: string): Promise<boolean>;
  tap(paneId: string, tap: OutputTap): boolean;
  view(paneId: string): { viewportY: number; baseY: number } | null;
}

declare global {
  interface Window {
    __morvalenPanes?: PaneHooks;
  }
}

export const paneHooks: PaneHooks = {
  ids: livePaneIds,
  text: paneBufferText,
  write: (paneId, data) => {
    const rt = livePane(paneId);
    if (!rt) return Promise.resolve(false);
    return new Promise((resolve) => rt.term.write(data, () => resolve(true)));
  },
  tap: (paneId, tap) => {
    const rt = livePane(paneId);
    if (!rt) return false;
    rt.tap = tap;
    return true;
  },
  view: (paneId) => {
    const buf = livePane(paneId)?.term.buffer.active;
    return buf ? { viewportY: buf.viewportY, baseY: buf.baseY } : null;
  },
};

export function installPaneHooks(win: Window = window): void {
  win.__morvalenPanes = paneHooks;
}
