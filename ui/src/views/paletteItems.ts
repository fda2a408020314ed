// The entries of the command palette and their filtering.

import { THEMES } from '../resources/themes';
import type { Server } from '../types';

export interface PaletteItem {
  id: string;
  label: string;
  hint?: string;
  group: string;
  run: () => void;
}

export interface PaletteActions {
  newLocal(): void;
  addServer(): void;
  openSettings(): void;
  splitRight(): void;
  splitDown(): void;
  broadcast(): void;
  agentLog(): void;
  toggleSidebar(): void;
  openServer(server: Server): void;
  setTheme(id: string): void;
}

type T = (key: string, values?: Record<string, string | number>) => string;

export function buildPaletteItems(t: T, servers: Server[], a: PaletteActions): PaletteItem[] {
  const actions = t('palette.groupActions');
  const items: PaletteItem[] = [
    { id: 'new-local', label: t('palette.newLocal'), hint: 'Ctrl+T', group: actions, run: a.newLocal },
    { id: 'new-server', label: t('palette.addServer'), group: actions, run: a.addServer },
    { id: 'open-settings', label: t('palette.settings'), hint: 'Ctrl+,', group: actions, run: a.openSettings },
    { id: 'split-right', label: t('palette.splitRight'), hint: 'Ctrl+Shift+\\', group: actions, run: a.splitRight },
    { id: 'split-down', label: t('palette.splitDown'), hint: 'Ctrl+Shift+D', group: actions, run: a.splitDown },
    { id: 'broadcast', label: t('palette.broadcast'), group: actions, run: a.broadcast },
    { id: 'agent-log', label: t('palette.agentLog'), group: actions, run: a.agentLog },
    { id: 'toggle-sidebar', label: t('palette.toggleSidebar'), hint: 'Ctrl+B', group: actions, run: a.toggleSidebar },
  ];
  const serversGroup = t('palette.groupServers');
  for (const s of servers) {
    items.push({
      id: `srv-${s.id}`,
      label: t('palette.connect', { name: s.name || s.host }),
      hint: s.kind === 'local' ? (s.path ?? '') : `${s.user}@${s.host}`,
      group: serversGroup,
      run: () => a.openServer(s),
    });
  }
  const themes = t('palette.groupThemes');
  for (const th of THEMES) {
    items.push({
      id: `theme-${th.id}`,
      label: t('palette.theme', { name: th.name }),
      group: themes,
      run: () => a.setTheme(th.id),
    });
  }
  return items;
}

export function filterPaletteItems(items: PaletteItem[], query: string): PaletteItem[] {
  const q = query.trim().toLowerCase();
  if (!q) return items;
  return items.filter((i) => i.label.toLowerCase().includes(q) || (i.hint ?? '').toLowerCase().includes(q));
}
