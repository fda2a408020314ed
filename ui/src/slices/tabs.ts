// Tabs and their panes: opening, splitting, closing, order, navigation and the restore at
// start. Closing only removes panes: each pane's connection ends its own session.

import type { StateCreator } from 'zustand';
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
  setRatio,
  splitPane,
  updatePane,
  type LocalPaneOptions,
  type Pane,
  type SplitDir,
  type Tab,
} from '../layout';
import type { Server } from '../types';
import { rememberQuickServer } from '../terminal/quickServers';
import type { AppState } from '../store';

export interface TabsSliceState {
  tabs: Tab[];
  activeTabId: string | null;
}

export interface TabsActions {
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
}

export function initialTabsSlice(): TabsSliceState {
  return { tabs: [], activeTabId: null };
}

/** Moves dragId next to overId; null when the order would not change. */
export function reorder<T>(
  list: T[],
  idOf: (x: T) => string,
  dragId: string,
  overId: string,
  after: boolean,
): T[] | null {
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

export const tabsSlice: StateCreator<AppState, [], [], TabsSliceState & TabsActions> = (set, get) => {
  const mapTab = (tabId: string, f: (t: Tab) => Tab) =>
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? f(t) : t)) }));

  const addTab = (tab: Tab): string => {
    set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
    return tab.id;
  };

  return {
    ...initialTabsSlice(),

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
      const activeTabId = s.activeTabId === tabId ? (tabs.length ? tabs[tabs.length - 1].id : null) : s.activeTabId;
      set({ tabs, activeTabId });
    },
    closeOthers(tabId) {
      set((s) => ({ tabs: s.tabs.filter((t) => t.id === tabId), activeTabId: tabId }));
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
  };
};
