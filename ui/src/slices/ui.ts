// The window's look and what is open over it: theme, language, sidebar, palette, settings,
// broadcast, and the editor, SFTP and password dialogs.

import type { StateCreator } from 'zustand';
import { log } from '../log';
import { loadLocale, saveLocale } from '../resources/i18n';
import { applyTheme, findTheme, loadThemeId, saveThemeId } from '../resources/themes';
import { newSshServer } from '../servers';
import type { Server } from '../types';
import type { AppState } from '../store';

export const SIDEBAR_MODE_KEY = 'morvalen.sidebarMode';
export const SIDEBAR_WIDTH_KEY = 'morvalen.sidebarWidth';
export const AUTO_HIDE_KEY = 'morvalen.autoHide';
export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 460;
export const SIDEBAR_DEFAULT = 252;

export type SidebarMode = 'full' | 'rail';

export interface SftpTarget {
  serverId: string;
  name: string;
}

export interface UiSliceState {
  editing: Server | null;
  sftpTarget: SftpTarget | null;
  passwordPrompt: Server | null;
  themeId: string;
  locale: string;
  sidebarMode: string;
  sidebarWidth: number;
  autoHide: boolean;
  paletteOpen: boolean;
  settingsOpen: boolean;
  broadcast: boolean;
}

export interface UiActions {
  setTheme(id: string): void;
  setLocale(id: string): void;
  toggleSidebar(): void;
  setSidebarMode(mode: string): void;
  setSidebarWidth(px: number): void;
  toggleAutoHide(value?: boolean): void;
  togglePalette(value?: boolean): void;
  toggleSettings(value?: boolean): void;
  toggleBroadcast(value?: boolean): void;
  openEditor(server?: Server): void;
  closeEditor(): void;
  openSftp(server: Server): void;
  closeSftp(): void;
  openPasswordPrompt(server: Server): void;
  closePasswordPrompt(): void;
}

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    log.debug('storage read', e);
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    // Storage full or unavailable: the state changes all the same.
    log.debug('storage write', e);
  }
}

/** The window's look at page load, read from local storage where it is kept. */
export function initialUiSlice(): UiSliceState {
  const mode = readStorage(SIDEBAR_MODE_KEY);
  const width = Number(readStorage(SIDEBAR_WIDTH_KEY));
  return {
    editing: null,
    sftpTarget: null,
    passwordPrompt: null,
    themeId: loadThemeId(),
    locale: loadLocale(),
    sidebarMode: mode ? mode : 'full',
    sidebarWidth: Number.isFinite(width) && width !== 0 ? width : SIDEBAR_DEFAULT,
    autoHide: readStorage(AUTO_HIDE_KEY) === '1',
    paletteOpen: false,
    settingsOpen: false,
    broadcast: false,
  };
}

function flip(value: boolean | undefined, current: boolean): boolean {
  return value === undefined ? !current : value;
}

export const uiSlice: StateCreator<AppState, [], [], UiSliceState & UiActions> = (set, get) => ({
  ...initialUiSlice(),

  setTheme(id) {
    applyTheme(findTheme(id));
    saveThemeId(id);
    set({ themeId: id });
  },
  setLocale(id) {
    saveLocale(id);
    set({ locale: id });
  },
  toggleSidebar() {
    get().setSidebarMode(get().sidebarMode === 'full' ? 'rail' : 'full');
  },
  setSidebarMode(mode) {
    writeStorage(SIDEBAR_MODE_KEY, mode);
    set({ sidebarMode: mode });
  },
  setSidebarWidth(px) {
    const width = Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, Math.round(px)));
    writeStorage(SIDEBAR_WIDTH_KEY, String(width));
    set({ sidebarWidth: width });
  },
  toggleAutoHide(value) {
    const next = flip(value, get().autoHide);
    writeStorage(AUTO_HIDE_KEY, next ? '1' : '0');
    set({ autoHide: next });
  },
  togglePalette(value) {
    set((s) => ({ paletteOpen: flip(value, s.paletteOpen) }));
  },
  toggleSettings(value) {
    set((s) => ({ settingsOpen: flip(value, s.settingsOpen) }));
  },
  toggleBroadcast(value) {
    set((s) => ({ broadcast: flip(value, s.broadcast) }));
  },
  openEditor(server) {
    set({ editing: server ?? newSshServer() });
  },
  closeEditor() {
    set({ editing: null });
  },
  openSftp(server) {
    set({ sftpTarget: { serverId: server.id, name: server.name || server.host } });
  },
  closeSftp() {
    set({ sftpTarget: null });
  },
  openPasswordPrompt(server) {
    set({ passwordPrompt: server });
  },
  closePasswordPrompt() {
    set({ passwordPrompt: null });
  },
});
