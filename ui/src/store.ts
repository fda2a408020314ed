// The application store: the window's look and its dialogs (slices/ui.ts), tabs and panes
// (slices/tabs.ts), and the configuration with its servers and settings (slices/servers.ts).

import { useCallback } from 'react';
import { create } from 'zustand';
import { saveTabSummary } from './layout';
import { platformTextKey } from './platform';
import { translate, type TextValues } from './resources/i18n';
import {
  dropHeldSettingsEdits,
  initialServersSlice,
  serversSlice,
  type ServersActions,
  type ServersSliceState,
} from './slices/servers';
import { initialTabsSlice, tabsSlice, type TabsActions, type TabsSliceState } from './slices/tabs';
import { initialUiSlice, uiSlice, type UiActions, type UiSliceState } from './slices/ui';

export {
  AUTO_HIDE_KEY,
  SIDEBAR_DEFAULT,
  SIDEBAR_MAX,
  SIDEBAR_MIN,
  SIDEBAR_MODE_KEY,
  SIDEBAR_WIDTH_KEY,
  type SftpTarget,
  type SidebarMode,
} from './slices/ui';
export { numberedTitle, reorder } from './slices/tabs';
export { UI_DEFAULT_SETTINGS, uiDefaultSettings } from './slices/servers';

export type UiState = UiSliceState & TabsSliceState & ServersSliceState;
export type Actions = UiActions & TabsActions & ServersActions;
export type AppState = UiState & Actions;

/** The state at page load, read from local storage where it is kept. */
export function initialUiState(): UiState {
  return { ...initialServersSlice(), ...initialTabsSlice(), ...initialUiSlice() };
}

export const useAppStore = create<AppState>()((...a) => ({
  ...uiSlice(...a),
  ...tabsSlice(...a),
  ...serversSlice(...a),
}));

// Keeps the tab summary in step with every new tab list.
useAppStore.subscribe((state, prev) => {
  if (state.tabs !== prev.tabs) saveTabSummary(state.tabs);
});

/** Test hook: the store at page load, held settings edits dropped. */
export function resetAppStore(): void {
  dropHeldSettingsEdits();
  useAppStore.setState(initialUiState());
}

/** The translation function of the current language; a new one on every change. */
export function useT(): (key: string, values?: TextValues) => string {
  const locale = useAppStore((s) => s.locale);
  return useCallback((key: string, values?: TextValues) => translate(locale, platformTextKey(key), values), [locale]);
}
