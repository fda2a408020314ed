// The settings window's rules: tables of choices, startup mode, shortcut capture,
// pinned rows, the paste-clearing target and window placement.

import { findPane, type Tab } from '../layout';
import type { Server, Settings } from '../types';

export const FONT_FAMILIES = [
  'JetBrains Mono',
  'Fira Code',
  'Cascadia Code',
  'Cascadia Mono',
  'Consolas',
  'Menlo',
  'monospace',
] as const;

export const SHORTCUT_ROWS: readonly { action: string; label: string }[] = [
  { action: 'togglePalette', label: 'sc.palette' },
  { action: 'openSettings', label: 'sc.settings' },
  { action: 'newLocal', label: 'sc.newLocal' },
  { action: 'closeTab', label: 'sc.closeTab' },
  { action: 'nextTab', label: 'sc.nextTab' },
  { action: 'prevTab', label: 'sc.prevTab' },
  { action: 'toggleSidebar', label: 'sc.sidebar' },
  { action: 'splitRight', label: 'sc.splitRight' },
  { action: 'splitDown', label: 'sc.splitDown' },
];

export const FIXED_SHORTCUTS: readonly { text: string; label: string }[] = [
  { text: 'Ctrl+1…9', label: 'sc.gotoTab' },
  { text: 'Ctrl+F', label: 'sc.find' },
  { text: 'Ctrl+Shift+C / V', label: 'sc.copyPaste' },
  { text: 'Ctrl+= / - / 0', label: 'sc.zoom' },
];

export const SECTIONS = ['appearance', 'terminal', 'startup', 'shortcuts', 'about'] as const;
export type Section = (typeof SECTIONS)[number];

export type StartupChoice = 'restore' | 'pinned' | 'none';

/** The startup choice a record stands for; any other non-empty mode means restore. */
export function shownStartupMode(s: Pick<Settings, 'startupMode' | 'restoreSessions'>): StartupChoice {
  if (s.startupMode === 'none' || s.startupMode === 'pinned') return s.startupMode;
  if (s.startupMode) return 'restore';
  return s.restoreSessions ? 'pinned' : 'none';
}

export const startupModePatch = (choice: StartupChoice) => ({
  startupMode: choice,
  restoreSessions: choice === 'restore',
});

export type CaptureStep = { type: 'cancel' } | { type: 'ignore' } | { type: 'accept'; combo: string };

/** One key press while a shortcut is being captured; `combo` is comboFromEvent's. */
export function captureStep(
  e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean },
  combo: string | null,
): CaptureStep {
  if (e.key === 'Escape') return { type: 'cancel' };
  if (combo === null || !(e.ctrlKey || e.metaKey || e.altKey)) return { type: 'ignore' };
  return { type: 'accept', combo };
}

export function pinnedLabel(id: string, servers: readonly Server[]): string {
  if (id === 'local') return 'Local Shell';
  const s = servers.find((x) => x.id === id);
  return (s && (s.name || s.host || s.path)) || id;
}

/** Whose paste images the clear button deletes: the active SSH pane's server, else this machine. */
export function clearTarget(
  tabs: readonly Tab[],
  activeTabId: string | null,
): { serverId: string; name: string } | null {
  const tab = tabs.find((t) => t.id === activeTabId);
  const pane = tab ? findPane(tab.layout, tab.activePaneId) : null;
  if (pane && pane.kind === 'ssh' && pane.serverId) return { serverId: pane.serverId, name: pane.host || 'server' };
  return null;
}

/** The folder holding a file: the path up to its last slash or backslash. */
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return path;
  // A file at the root keeps the root itself rather than an empty path.
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}

export interface Position {
  left: number;
  top: number;
}

export function clampWindowPosition(left: number, top: number, innerWidth: number, innerHeight: number): Position {
  return {
    left: Math.min(Math.max(left, -260), innerWidth - 80),
    top: Math.min(Math.max(top, 0), innerHeight - 44),
  };
}
