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

type Kind = 'string' | 'number' | 'boolean';
const FIELD_KINDS: Record<Exclude<keyof Settings, 'pinnedServers' | 'keybinds'>, Kind> = {
  theme: 'string',
  font: 'string',
  fontSize: 'number',
  scrollback: 'number',
  cursorStyle: 'string',
  cursorBlink: 'boolean',
  copyOnSelect: 'boolean',
  lineHeight: 'number',
  termPadBottom: 'number',
  rightClick: 'string',
  defaultShell: 'string',
  restoreSessions: 'boolean',
  startupMode: 'string',
  autoReconnect: 'boolean',
  visualBell: 'boolean',
  agentDetect: 'boolean',
  notifyEnabled: 'boolean',
  notifyAgentsOnly: 'boolean',
  pasteUpload: 'boolean',
};

/**
 * The record with every field of the wrong type (a non-finite number among them)
 * replaced by the default's, so that the page can show and save any record it got.
 * Values of the right type stay as they are, in range or not.
 */
export function wellTypedSettings(s: unknown, defaults: Settings): Settings {
  const src = (s !== null && typeof s === 'object' ? s : {}) as Record<string, unknown>;
  const out = { ...defaults } as Record<string, unknown>;
  for (const [key, kind] of Object.entries(FIELD_KINDS)) {
    const v = src[key];
    if (typeof v === kind && (kind !== 'number' || Number.isFinite(v))) out[key] = v;
  }
  const pinned = src.pinnedServers;
  if (Array.isArray(pinned) && pinned.every((x) => typeof x === 'string')) out.pinnedServers = pinned;
  const binds = src.keybinds;
  if (binds !== null && typeof binds === 'object' && !Array.isArray(binds)) {
    out.keybinds = Object.fromEntries(Object.entries(binds).filter(([, v]) => typeof v === 'string'));
  }
  return out as unknown as Settings;
}
