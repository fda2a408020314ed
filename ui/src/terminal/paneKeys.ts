// What a key pressed in a pane's terminal, or a right click on it, does before the
// terminal sees it: the page's shortcuts, the pane's own keys, the right-click setting.

import { actionForEvent, runAction, tabNumberForEvent } from '../keybinds';
import { useAppStore } from '../store';
import { paneKeyFor, rightClickAction, zoomed, DEFAULT_FONT_SIZE } from './options';

export interface PaneActions {
  copySelection(): void;
  pasteInto(): Promise<void>;
  openSearch(): void;
  openMenu(at: { x: number; y: number }): void;
  hasSelection(): boolean;
  clearSelection(): void;
}

/** The terminal's key handler: false when the key was ours, and the terminal must not see it. */
export function handlePaneKey(ev: KeyboardEvent, pane: PaneActions): boolean {
  if (ev.type !== 'keydown' || ev.isComposing || ev.keyCode === 229) return true;
  const st = useAppStore.getState();
  const n = tabNumberForEvent(ev);
  if (n !== null) {
    ev.preventDefault();
    st.gotoTab(n);
    return false;
  }
  const action = actionForEvent(ev);
  if (action) {
    ev.preventDefault();
    runAction(action);
    return false;
  }
  const k = paneKeyFor(ev);
  if (!k) return true;
  ev.preventDefault();
  switch (k) {
    case 'copy':
      pane.copySelection();
      break;
    case 'paste':
      void pane.pasteInto();
      break;
    case 'find':
      pane.openSearch();
      break;
    case 'zoomIn':
    case 'zoomOut':
      st.updateSettings({ fontSize: zoomed(st.settings?.fontSize, k === 'zoomIn' ? 1 : -1) });
      break;
    case 'zoomReset':
      st.updateSettings({ fontSize: DEFAULT_FONT_SIZE });
      break;
  }
  return false;
}

export function handleContextMenu(ev: MouseEvent, pane: PaneActions): void {
  ev.preventDefault();
  const mode = useAppStore.getState().settings?.rightClick ?? 'menu';
  switch (rightClickAction(mode, pane.hasSelection())) {
    case 'paste':
      void pane.pasteInto();
      break;
    case 'copy':
      pane.copySelection();
      pane.clearSelection();
      break;
    case 'menu':
      pane.openMenu({ x: ev.clientX, y: ev.clientY });
      break;
  }
}
