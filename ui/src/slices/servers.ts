// The configuration: settings, saved servers and their folders, loaded from and saved to
// the back end.

import type { StateCreator } from 'zustand';
import { api } from '../api';
import { log } from '../log';
import { loadThemeId } from '../resources/themes';
import { wellTypedSettings } from '../settings/rules';
import type { Config, Server, Settings } from '../types';
import type { AppState } from '../store';
import { reorder } from './tabs';

export interface ServersSliceState {
  config: Config | null;
  settings: Settings | null;
  /** Why the last save_settings failed; null once one succeeds. */
  settingsError: string | null;
  servers: Server[];
  folders: string[];
}

export interface ServersActions {
  updateSettings(patch: Partial<Settings>): void;
  togglePin(id: string): void;
  moveServer(dragId: string, overId: string, after: boolean): void;
  loadConfig(): Promise<void>;
  upsertServer(server: Server, secret?: string): Promise<void>;
  removeServer(id: string): Promise<void>;
  assignFolder(serverId: string, folder: string | null): Promise<void>;
  createFolder(name: string): Promise<void>;
  renameFolder(oldName: string, newName: string): Promise<void>;
  deleteFolder(name: string): Promise<void>;
  persistServerOrder(): Promise<void>;
}

export function initialServersSlice(): ServersSliceState {
  return { config: null, settings: null, settingsError: null, servers: [], folders: [] };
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

// Settings changes made before the first configuration load. Saving them then
// would write a record built from the defaults over the user's stored
// settings, so they wait and are replayed over the loaded record.
type SettingsEdit = (s: Settings) => Partial<Settings>;
let heldSettingsEdits: SettingsEdit[] = [];

/** Test hook: drops the settings edits held for the first load. */
export function dropHeldSettingsEdits(): void {
  heldSettingsEdits = [];
}

const togglePinned = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);

export const serversSlice: StateCreator<AppState, [], [], ServersSliceState & ServersActions> = (set, get) => {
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

  return {
    ...initialServersSlice(),

    updateSettings(patch) {
      editSettings(() => patch);
    },
    togglePin(id) {
      // Recomputed from the record it lands on, so a pin held before the first
      // load toggles the loaded list rather than replacing it.
      editSettings((s) => ({ pinnedServers: togglePinned(s.pinnedServers ?? [], id) }));
    },
    moveServer(dragId, overId, after) {
      const next = reorder(get().servers, (x) => x.id, dragId, overId, after);
      if (next) set({ servers: next });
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
};
