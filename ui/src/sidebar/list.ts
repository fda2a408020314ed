// The sidebar's list: search filter, grouping, entry status and row texts.

import { listPanes, type Tab } from '../layout';
import type { Server } from '../types';
import { log } from '../log';

export type EntryStatus = 'connected' | 'connecting' | 'idle';

export const SERVER_GLYPHS: Readonly<Record<EntryStatus, string>> = {
  connected: '●',
  connecting: '◍',
  idle: '○',
};

/** Entries whose name, host, path or a tag holds the trimmed, lower-cased search. */
export function filterServers(servers: readonly Server[], search: string): Server[] {
  const filter = search.trim().toLowerCase();
  if (!filter) return [...servers];
  return servers.filter(
    (s) =>
      s.name.toLowerCase().includes(filter) ||
      s.host.toLowerCase().includes(filter) ||
      (s.path ?? '').toLowerCase().includes(filter) ||
      s.tags.some((t) => t.toLowerCase().includes(filter)),
  );
}

export interface Group {
  name: string;
  entries: Server[];
  collapsed: boolean;
}

export interface Grouping {
  ungrouped: Server[];
  groups: Group[];
}

const folderOf = (s: Server) => s.folder ?? '';

/**
 * Ungrouped entries first, then the configured folders in order and the folders only
 * entries name, in order of first occurrence. While searching, empty groups are hidden
 * and every group is open.
 */
export function groupServers(
  filtered: readonly Server[],
  folders: readonly string[],
  search: string,
  collapsed: ReadonlySet<string>,
): Grouping {
  const searching = search.trim() !== '';
  const names = [...folders];
  for (const s of filtered) {
    const f = folderOf(s);
    if (f && !names.includes(f)) names.push(f);
  }
  const groups: Group[] = [];
  for (const name of names) {
    const entries = filtered.filter((s) => folderOf(s) === name);
    if (searching && entries.length === 0) continue;
    groups.push({ name, entries, collapsed: !searching && collapsed.has(name) });
  }
  return { ungrouped: filtered.filter((s) => !folderOf(s)), groups };
}

/** Connected beats connecting beats idle, over every SSH pane that names a server. */
export function entryStatuses(tabs: readonly Tab[]): Map<string, EntryStatus> {
  const rank: Record<EntryStatus, number> = { idle: 0, connecting: 1, connected: 2 };
  const out = new Map<string, EntryStatus>();
  for (const tab of tabs) {
    for (const pane of listPanes(tab.layout)) {
      if (pane.kind !== 'ssh' || !pane.serverId) continue;
      const st: EntryStatus =
        pane.status === 'connected' ? 'connected' : pane.status === 'connecting' ? 'connecting' : 'idle';
      const old = out.get(pane.serverId) ?? 'idle';
      if (rank[st] >= rank[old]) out.set(pane.serverId, st);
    }
  }
  return out;
}

/** Entries that may be reordered past each other: both ungrouped or in one folder. */
export const sameGroup = (a: Server, b: Server) => folderOf(a) === folderOf(b);

export const displayName = (s: Server) => s.name || s.host || s.path || '';

export const sshAddress = (s: { user: string; host: string; port: number }) => `${s.user}@${s.host}:${s.port}`;

export const rowDetail = (s: Server) => (s.kind === 'local' ? (s.path ?? '') : sshAddress(s));

export const COLLAPSED_KEY = 'morvalen.collapsedFolders';

/** The collapsed groups saved in local storage; anything unreadable gives none. */
export function loadCollapsed(): Set<string> {
  try {
    const raw = localStorage.getItem(COLLAPSED_KEY);
    if (raw === null) return new Set();
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return new Set();
    return new Set(parsed.filter((x): x is string => typeof x === 'string'));
  } catch (e) {
    log.debug('collapsed folders: unreadable', e);
    return new Set();
  }
}

export function saveCollapsed(names: ReadonlySet<string>): void {
  try {
    localStorage.setItem(COLLAPSED_KEY, JSON.stringify([...names]));
  } catch (e) {
    log.debug('collapsed folders: not remembered', e);
  }
}
