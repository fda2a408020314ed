// The server editor's rules: port input, jump-host choices, presets and the
// checks made before saving.

import { baseName } from '../layout';
import type { Server } from '../types';

export interface StartupPreset {
  command: string;
  label: string;
  help: string;
  sshOnly: boolean;
}

export const STARTUP_PRESETS: readonly StartupPreset[] = [
  { command: 'claude', label: 'preset.claudeT', help: 'preset.claudeH', sshOnly: false },
  { command: 'claude --continue', label: 'preset.claudeContT', help: 'preset.claudeContH', sshOnly: false },
  { command: 'tmux new -A -s main claude', label: 'preset.tmuxClaudeT', help: 'preset.tmuxClaudeH', sshOnly: true },
  { command: 'tmux new -A -s main', label: 'preset.tmuxT', help: 'preset.tmuxH', sshOnly: true },
  { command: 'codex', label: 'preset.codexT', help: 'preset.codexH', sshOnly: false },
  { command: 'gemini', label: 'preset.geminiT', help: 'preset.geminiH', sshOnly: false },
  { command: 'aider', label: 'preset.aiderT', help: 'preset.aiderH', sshOnly: false },
  { command: 'htop', label: 'preset.htopT', help: 'preset.htopH', sshOnly: true },
];

export const presetsFor = (kind: string) => STARTUP_PRESETS.filter((p) => kind === 'ssh' || !p.sshOnly);

/** The number typed; no number, or 0, gives 22. Range is the back end's to check. */
export function portFromInput(text: string): number {
  const n = text.trim() === '' ? NaN : Number(text);
  return Number.isNaN(n) || n === 0 ? 22 : n;
}

export interface JumpChoice {
  id: string;
  label: string;
}

/** Whether following jump hosts from `start` comes back to `self` or runs in a loop. */
function jumpLeadsToCycle(start: Server, self: string, byId: Map<string, Server>): boolean {
  const seen = new Set<string>();
  let cur: Server | undefined = start;
  while (cur) {
    if ((self && cur.id === self) || seen.has(cur.id)) return true;
    seen.add(cur.id);
    cur = cur.jump ? byId.get(cur.jump) : undefined;
  }
  return false;
}

/**
 * Saved SSH entries other than the record, in stored order, leaving out those whose
 * own jump chain would lead back to the record (or loops), since the connection
 * could never be built.
 */
export function jumpChoices(servers: readonly Server[], record: Server): JumpChoice[] {
  const byId = new Map<string, Server>();
  for (const s of servers) if (s.id && !byId.has(s.id)) byId.set(s.id, s);
  return servers
    .filter((s) => s.id && s.id !== record.id && s.kind !== 'local')
    .filter((s) => !jumpLeadsToCycle(s, record.id, byId))
    .map((s) => ({ id: s.id, label: `${s.name || s.host} (${s.user}@${s.host})` }));
}

/** The translation key of the alert that stops a save, or null. */
export function saveProblem(record: Server): string | null {
  if (record.kind === 'local') return record.path ? null : 'server.requireFolder';
  return record.host && record.user ? null : 'server.requireHostUser';
}

/** The record as saved: a local entry without a name is named after its folder. */
export function recordToSave(record: Server): Server {
  if (record.kind === 'local' && !record.name) return { ...record, name: baseName(record.path ?? '') };
  return record;
}

/** The working copy after the folder picker returned a path. */
export function withPickedFolder(record: Server, path: string): Server {
  return { ...record, path, name: record.name || baseName(path) };
}
