// The application store: configuration, tabs and panes, open dialogs and the
// window's look, with the actions that change them.

import { useCallback } from 'react';
import { create } from 'zustand';
import { api } from './api';
import {
  baseName,
  findPane,
  firstPane,
  listPanes,
  loadTabSummary,
  makeLocalPane,
  makeSshPane,
  nextPaneId,
  nextSplitId,
  nextTabId,
  removePane,
  saveTabSummary,
  setRatio,
  splitPane,
  updatePane,
  type LocalPaneOptions,
  type Pane,
  type SplitDir,
  type Tab,
} from './layout';
import { platformTextKey } from './platform';
import { loadLocale, saveLocale, translate, type TextValues } from './resources/i18n';
import { applyTheme, findTheme, loadThemeId, saveThemeId } from './resources/themes';
import { newSshServer } from './servers';
import { wellTypedSettings } from './settings/rules';
import type { Config, Server, Settings } from './types';
import { rememberQuickServer } from './terminal/quickServers';
import { log } from './log';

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

export interface UiState {
  config: Config | null;
  settings: Settings | null;
  /** Why the last save_settings failed; null once one succeeds. */
  settingsError: string | null;
  servers: Server[];
  folders: string[];
  tabs: Tab[];
  activeTabId: string | null;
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

export interface Actions {
  setTheme(id: string): void;
  setLocale(id: string): void;
  toggleSidebar(): void;
  setSidebarMode(mode: string): void;
  setSidebarWidth(px: number): void;
  toggleAutoHide(value?: boolean): void;
  togglePalette(value?: boolean): void;
  toggleSettings(value?: boolean): void;
  toggleBroadcast(value?: boolean): void;
  updateSettings(patch: Partial<Settings>): void;
  togglePin(id: string): void;
  openEditor(server?: Server): void;
  closeEditor(): void;
  openSftp(server: Server): void;
  closeSftp(): void;
  openPasswordPrompt(server: Server): void;
  closePasswordPrompt(): void;
  openSshTab(server: Server, password?: string): string;
  openLocalTab(title?: string, options?: LocalPaneOptions): string;
  openLocalTabInFolder(path: string): string;
  setPane(tabId: string, paneId: string, patch: Partial<Pane>): void;
  setActivePane(tabId: string, paneId: string): void;
  splitActive(dir: SplitDir): void;
  closePane(tabId: string, paneId: string): void;
  closeActivePane(): void;
  setSplitRatio(tabId: string, splitId: string, ratio: number): void;
  moveTab(dragId: string, overId: string, after: boolean): void;
  moveServer(dragId: string, overId: string, after: boolean): void;
  renameTab(tabId: string, title: string): void;
  duplicateTab(tabId: string): void;
  closeTab(tabId: string): void;
  closeOthers(tabId: string): void;
  closeTabsToRight(tabId: string): void;
  closeAllTabs(): void;
  setActive(tabId: string): void;
  nextTab(): void;
  prevTab(): void;
  gotoTab(n: number): void;
  restoreTabs(): void;
  connectedSessionIds(): string[];
  loadConfig(): Promise<void>;
  upsertServer(server: Server, secret?: string): Promise<void>;
  removeServer(id: string): Promise<void>;
  assignFolder(serverId: string, folder: string | null): Promise<void>;
  createFolder(name: string): Promise<void>;
  renameFolder(oldName: string, newName: string): Promise<void>;
  deleteFolder(name: string): Promise<void>;
  persistServerOrder(): Promise<void>;
}

export type AppState = UiState & Actions;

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

/** The state at page load, read from local storage where it is kept. */
export function initialUiState(): UiState {
  const mode = readStorage(SIDEBAR_MODE_KEY);
  const width = Number(readStorage(SIDEBAR_WIDTH_KEY));
  return {
    config: null,
    settings: null,
    settingsError: null,
    servers: [],
    folders: [],
    tabs: [],
    activeTabId: null,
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

/** The settings `updateSettings` merges over while none are loaded. */
export function uiDefaultSettings(themeId: string): Settings {
  return {
    theme: themeId,
    font: 'JetBrains Mono',
    fontSize: 14,
    scrollback: 100000,
    cursorStyle: 'bar',
    cursorBlink: true,
    copyOnSelect: false,
    lineHeight: 1,
    termPadBottom: 0,
    rightClick: 'menu',
    defaultShell: '',
    restoreSessions: true,
    startupMode: '',
    pinnedServers: [],
    keybinds: {},
    autoReconnect: true,
    visualBell: false,
    agentDetect: true,
    notifyEnabled: true,
    notifyAgentsOnly: true,
    pasteUpload: false,
  };
}

/** The defaults with the theme current at page load. */
export const UI_DEFAULT_SETTINGS: Settings = uiDefaultSettings(loadThemeId());

function flip(value: boolean | undefined, current: boolean): boolean {
  return value === undefined ? !current : value;
}

/** Moves dragId next to overId; null when the order would not change. */
export function reorder<T>(list: T[], idOf: (x: T) => string, dragId: string, overId: string, after: boolean): T[] | null {
  if (dragId === overId) return null;
  const copy = list.slice();
  const from = copy.findIndex((x) => idOf(x) === dragId);
  if (from < 0) return null;
  const [dragged] = copy.splice(from, 1);
  let at = copy.findIndex((x) => idOf(x) === overId);
  if (at < 0) return null;
  if (after) at += 1;
  copy.splice(at, 0, dragged);
  return copy.every((x, i) => x === list[i]) ? null : copy;
}

/** The "·n" suffix of a further tab of the same server. */
export function numberedTitle(title: string, count: number): string {
  return count === 0 ? title : `${title} ·${count + 1}`;
}

// Settings changes made before the first configuration load. Saving them then
// would write a record built from the defaults over the user's stored
// settings, so they wait and are replayed over the loaded record.
type SettingsEdit = (s: Settings) => Partial<Settings>;
let heldSettingsEdits: SettingsEdit[] = [];

export const useAppStore = create<AppState>()((set, get) => {
  const mapTab = (tabId: string, f: (t: Tab) => Tab) =>
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? f(t) : t)) }));

  const addTab = (tab: Tab): string => {
    set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
    return tab.id;
  };

  const saveSettings = (settings: Settings) => {
    api.saveSettings(settings).then(
      () => set({ settingsError: null }),
      (e) => {
        console.error('saveSettings', e);
        set({ settingsError: String(e) });
      },
    );
  };

  const editSettings = (edit: SettingsEdit) => {
    const s = get();
    const base = wellTypedSettings(s.settings ?? uiDefaultSettings(s.themeId), uiDefaultSettings(s.themeId));
    const patch = edit(base);
    const next = { ...base, ...patch };
    set({ settings: next });
    if (patch.theme) get().setTheme(patch.theme);
    if (s.config === null) heldSettingsEdits.push(edit);
    else saveSettings(next);
  };

  const togglePinned = (list: string[], id: string) =>
    list.includes(id) ? list.filter((x) => x !== id) : [...list, id];

  return {
    ...initialUiState(),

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
    updateSettings(patch) {
      editSettings(() => patch);
    },
    togglePin(id) {
      // Recomputed from the record it lands on, so a pin held before the first
      // load toggles the loaded list rather than replacing it.
      editSettings((s) => ({ pinnedServers: togglePinned(s.pinnedServers ?? [], id) }));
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

    openSshTab(server, password) {
      rememberQuickServer(server);
      const pane = makeSshPane(server);
      if (password) pane.password = password;
      const count = get().tabs.filter((t) => listPanes(t.layout).some((p) => p.serverId === server.id)).length;
      pane.title = numberedTitle(pane.title, count);
      return addTab({ id: nextTabId(), title: pane.title, layout: { type: 'pane', pane }, activePaneId: pane.id });
    },
    openLocalTab(title, options) {
      const pane = makeLocalPane(title ?? 'Local', options);
      return addTab({ id: nextTabId(), title: pane.title, layout: { type: 'pane', pane }, activePaneId: pane.id });
    },
    openLocalTabInFolder(path) {
      return get().openLocalTab(baseName(path), { cwd: path });
    },
    setPane(tabId, paneId, patch) {
      mapTab(tabId, (t) => ({ ...t, layout: updatePane(t.layout, paneId, patch) }));
    },
    setActivePane(tabId, paneId) {
      set((s) => ({
        activeTabId: tabId,
        tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, activePaneId: paneId } : t)),
      }));
    },
    splitActive(dir) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === s.activeTabId);
      const active = tab && findPane(tab.layout, tab.activePaneId);
      if (!tab || !active) return;
      const pane: Pane = { id: nextPaneId(), kind: active.kind, title: active.title, status: 'connecting' };
      if (active.serverId !== undefined) pane.serverId = active.serverId;
      if (active.host !== undefined) pane.host = active.host;
      if (active.user !== undefined) pane.user = active.user;
      const layout = splitPane(tab.layout, active.id, pane, dir, nextSplitId());
      mapTab(tab.id, (t) => ({ ...t, layout, activePaneId: pane.id }));
    },
    closePane(tabId, paneId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) return;
      const rest = removePane(tab.layout, paneId);
      if (rest === null) {
        get().closeTab(tabId);
        return;
      }
      mapTab(tabId, (t) => ({
        ...t,
        layout: rest,
        activePaneId: t.activePaneId === paneId ? firstPane(rest).id : t.activePaneId,
      }));
    },
    closeActivePane() {
      const s = get();
      const tab = s.tabs.find((t) => t.id === s.activeTabId);
      if (tab) s.closePane(tab.id, tab.activePaneId);
    },
    setSplitRatio(tabId, splitId, ratio) {
      mapTab(tabId, (t) => ({ ...t, layout: setRatio(t.layout, splitId, ratio) }));
    },
    moveTab(dragId, overId, after) {
      const next = reorder(get().tabs, (t) => t.id, dragId, overId, after);
      if (next) set({ tabs: next });
    },
    moveServer(dragId, overId, after) {
      const next = reorder(get().servers, (x) => x.id, dragId, overId, after);
      if (next) set({ servers: next });
    },
    renameTab(tabId, title) {
      mapTab(tabId, (t) => ({ ...t, title }));
    },
    duplicateTab(tabId) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === tabId);
      if (!tab) return;
      const pane = firstPane(tab.layout);
      if (pane.kind === 'ssh') {
        const server = s.servers.find((x) => x.id === pane.serverId);
        if (server) s.openSshTab(server);
      } else {
        s.openLocalTab(pane.title);
      }
    },
    closeTab(tabId) {
      const s = get();
      const tabs = s.tabs.filter((t) => t.id !== tabId);
      const activeTabId =
        s.activeTabId === tabId ? (tabs.length ? tabs[tabs.length - 1].id : null) : s.activeTabId;
      set({ tabs, activeTabId });
    },
    closeOthers(tabId) {
      const s = get();
      set({ tabs: s.tabs.filter((t) => t.id === tabId), activeTabId: tabId });
    },
    closeTabsToRight(tabId) {
      const s = get();
      const i = s.tabs.findIndex((t) => t.id === tabId);
      if (i < 0) return;
      const tabs = s.tabs.slice(0, i + 1);
      set({ tabs, activeTabId: tabs.some((t) => t.id === s.activeTabId) ? s.activeTabId : tabId });
    },
    closeAllTabs() {
      set({ tabs: [], activeTabId: null });
    },
    setActive(tabId) {
      set({ activeTabId: tabId });
    },
    nextTab() {
      const { tabs, activeTabId } = get();
      if (tabs.length < 2) return;
      const i = tabs.findIndex((t) => t.id === activeTabId);
      set({ activeTabId: tabs[(i + 1) % tabs.length].id });
    },
    prevTab() {
      const { tabs, activeTabId } = get();
      if (tabs.length < 2) return;
      const i = tabs.findIndex((t) => t.id === activeTabId);
      set({ activeTabId: tabs[(i - 1 + tabs.length) % tabs.length].id });
    },
    gotoTab(n) {
      const tab = get().tabs[n - 1];
      if (Number.isInteger(n) && n >= 1 && tab) set({ activeTabId: tab.id });
    },

    restoreTabs() {
      const s = get();
      const settings = s.settings;
      const mode = settings?.startupMode
        ? settings.startupMode
        : settings?.restoreSessions === false
          ? 'none'
          : 'pinned';
      if (mode === 'none') return;
      if (mode === 'pinned') {
        for (const id of settings?.pinnedServers ?? []) {
          if (id === 'local') {
            s.openLocalTab();
            continue;
          }
          const server = get().servers.find((x) => x.id === id);
          if (!server) continue;
          if (server.kind === 'local') {
            const startup = server.startup ?? undefined;
            if (server.path) s.openLocalTab(baseName(server.path), { cwd: server.path, startup });
            else s.openLocalTab(server.name || 'Local', { startup });
          } else {
            s.openSshTab(server);
          }
        }
        return;
      }
      for (const entry of loadTabSummary()) {
        if (entry.kind === 'ssh') {
          const server = get().servers.find((x) => x.id === entry.serverId);
          if (!server) continue;
          const tabId = s.openSshTab(server);
          s.renameTab(tabId, entry.title);
        } else {
          s.openLocalTab(entry.title);
        }
      }
    },

    connectedSessionIds() {
      const ids: string[] = [];
      for (const t of get().tabs) {
        for (const p of listPanes(t.layout)) if (p.status === 'connected' && p.sessionId) ids.push(p.sessionId);
      }
      return ids;
    },

    async loadConfig() {
      const config = await api.loadConfig();
      let settings = wellTypedSettings(config.settings, uiDefaultSettings(get().themeId));
      const held = heldSettingsEdits;
      heldSettingsEdits = [];
      for (const edit of held) settings = { ...settings, ...edit(settings) };
      set({
        config,
        settings,
        servers: config.servers,
        folders: config.folders.map((f) => f.name),
      });
      if (held.length) saveSettings(settings);
    },
    async upsertServer(server, secret) {
      const saved = await api.saveServer(server);
      if (secret) await api.setSecret(saved.id, secret);
      await get().loadConfig();
    },
    async removeServer(id) {
      await api.deleteServer(id);
      await get().loadConfig();
    },
    async assignFolder(serverId, folder) {
      const server = get().servers.find((x) => x.id === serverId);
      if (!server || (server.folder ?? null) === folder) return;
      const updated = { ...server, folder };
      set((s) => ({ servers: s.servers.map((x) => (x.id === serverId ? updated : x)) }));
      try {
        await api.saveServer(updated);
      } catch (e) {
        console.error('assignFolder', e);
      }
    },
    async createFolder(name) {
      const trimmed = name.trim();
      if (!trimmed || get().folders.includes(trimmed)) return;
      const folders = [...get().folders, trimmed];
      set({ folders });
      try {
        await api.saveFolders(folders);
      } catch (e) {
        console.error('createFolder', e);
      }
    },
    async renameFolder(oldName, newName) {
      const name = newName.trim();
      const s = get();
      if (!name || name === oldName || s.folders.includes(name)) return;
      const folders = s.folders.map((f) => (f === oldName ? name : f));
      set({
        folders,
        servers: s.servers.map((x) => (x.folder === oldName ? { ...x, folder: name } : x)),
      });
      await api.saveFolders(folders).catch(log.ignore('saveFolders'));
      for (const server of get().servers.filter((x) => x.folder === name)) {
        await api.saveServer(server).catch(log.ignore('saveServer'));
      }
    },
    async deleteFolder(name) {
      const s = get();
      const members = s.servers.filter((x) => x.folder === name).map((x) => x.id);
      const folders = s.folders.filter((f) => f !== name);
      set({
        folders,
        servers: s.servers.map((x) => (x.folder === name ? { ...x, folder: null } : x)),
      });
      await api.saveFolders(folders).catch(log.ignore('saveFolders'));
      for (const id of members) {
        const server = get().servers.find((x) => x.id === id);
        if (server) await api.saveServer({ ...server, folder: null }).catch(log.ignore('saveServer'));
      }
    },
    async persistServerOrder() {
      try {
        await api.saveServerOrder(get().servers.map((x) => x.id));
      } catch (e) {
        console.error('saveServerOrder', e);
      }
    },
  };
});

// Keeps the tab summary in step with every new tab list.
useAppStore.subscribe((state, prev) => {
  if (state.tabs !== prev.tabs) saveTabSummary(state.tabs);
});

/** Test hook: the store at page load, held settings edits dropped. */
export function resetAppStore(): void {
  heldSettingsEdits = [];
  useAppStore.setState(initialUiState());
}

/** The translation function of the current language; a new one on every change. */
export function useT(): (key: string, values?: TextValues) => string {
  const locale = useAppStore((s) => s.locale);
  return useCallback((key: string, values?: TextValues) => translate(locale, platformTextKey(key), values), [locale]);
}
