// Tabs, their trees of split panes, and the tab summary kept in local storage.
// All tree functions are pure: they return new trees and share untouched nodes.

import type { AgentState, PaneStatus, Server } from './types';
import { log } from './log';

export type { AgentState, PaneStatus } from './types';
export type SplitDir = 'row' | 'col';

export interface Pane {
  id: string;
  kind: 'ssh' | 'local';
  serverId?: string;
  host?: string;
  user?: string;
  title: string;
  status: PaneStatus;
  password?: string;
  launchCwd?: string;
  launchStartup?: string;
  sessionId?: string;
  cols?: number;
  rows?: number;
  cwd?: string;
  error?: string;
  agentState?: AgentState;
}

export type LayoutNode =
  | { type: 'pane'; pane: Pane }
  | { type: 'split'; id: string; dir: SplitDir; ratio: number; a: LayoutNode; b: LayoutNode };

export interface Tab {
  id: string;
  title: string;
  layout: LayoutNode;
  activePaneId: string;
}

export interface TabSummary {
  kind: string;
  serverId?: string;
  title: string;
}

export const TABS_KEY = 'morvalen.tabs';

// Page-wide counters; ids are never reused within a page load.
let tabCounter = 0;
let paneCounter = 0;
let splitCounter = 0;
export const nextTabId = () => `tab-${++tabCounter}`;
export const nextPaneId = () => `pane-${++paneCounter}`;
export const nextSplitId = () => `split-${++splitCounter}`;

export function listPanes(node: LayoutNode): Pane[] {
  return node.type === 'pane' ? [node.pane] : [...listPanes(node.a), ...listPanes(node.b)];
}

export function findPane(node: LayoutNode, paneId: string): Pane | null {
  if (node.type === 'pane') return node.pane.id === paneId ? node.pane : null;
  return findPane(node.a, paneId) ?? findPane(node.b, paneId);
}

export function firstPane(node: LayoutNode): Pane {
  return node.type === 'pane' ? node.pane : firstPane(node.a);
}

/** Merges the patch into one pane; a key set to undefined leaves that field absent. */
export function updatePane(node: LayoutNode, paneId: string, patch: Partial<Pane>): LayoutNode {
  if (node.type === 'pane') {
    if (node.pane.id !== paneId) return node;
    const pane = { ...node.pane, ...patch } as Record<string, unknown>;
    for (const k of Object.keys(patch)) if (pane[k] === undefined) delete pane[k];
    return { type: 'pane', pane: pane as unknown as Pane };
  }
  const a = updatePane(node.a, paneId, patch);
  const b = updatePane(node.b, paneId, patch);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

/** Replaces the pane's node by a split holding it first and the new pane second. */
export function splitPane(node: LayoutNode, paneId: string, newPane: Pane, dir: SplitDir, splitId: string): LayoutNode {
  if (node.type === 'pane') {
    if (node.pane.id !== paneId) return node;
    return { type: 'split', id: splitId, dir, ratio: 0.5, a: node, b: { type: 'pane', pane: newPane } };
  }
  const a = splitPane(node.a, paneId, newPane, dir, splitId);
  const b = splitPane(node.b, paneId, newPane, dir, splitId);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

/** The tree without the pane; null when the tree was that pane alone. */
export function removePane(node: LayoutNode, paneId: string): LayoutNode | null {
  if (node.type === 'pane') return node.pane.id === paneId ? null : node;
  const a = removePane(node.a, paneId);
  const b = removePane(node.b, paneId);
  if (a === null) return b;
  if (b === null) return a;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function clampRatio(ratio: number): number {
  return Math.max(0.1, Math.min(0.9, ratio));
}

export function setRatio(node: LayoutNode, splitId: string, ratio: number): LayoutNode {
  if (node.type === 'pane') return node;
  if (node.id === splitId) return { ...node, ratio: clampRatio(ratio) };
  const a = setRatio(node.a, splitId, ratio);
  const b = setRatio(node.b, splitId, ratio);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function makeSshPane(server: Server): Pane {
  return {
    id: nextPaneId(),
    kind: 'ssh',
    serverId: server.id,
    host: server.host,
    user: server.user,
    title: server.name || server.host,
    status: 'connecting',
  };
}

export interface LocalPaneOptions {
  cwd?: string;
  startup?: string;
}

export function makeLocalPane(title: string, options?: LocalPaneOptions): Pane {
  const pane: Pane = { id: nextPaneId(), kind: 'local', title, status: 'connecting' };
  if (options?.cwd !== undefined) pane.launchCwd = options.cwd;
  if (options?.startup !== undefined) pane.launchStartup = options.startup;
  return pane;
}

/** The last component of a Windows or POSIX path. */
export function baseName(path: string): string {
  const stripped = path.replace(/[\\/]+$/, '');
  const pieces = stripped.split(/[\\/]/);
  return pieces[pieces.length - 1] || stripped;
}

export function summarizeTabs(tabs: Tab[]): TabSummary[] {
  return tabs.map((tab) => {
    const pane = firstPane(tab.layout);
    return pane.kind === 'local' || pane.serverId === undefined
      ? { kind: pane.kind, title: tab.title }
      : { kind: pane.kind, serverId: pane.serverId, title: tab.title };
  });
}

export function saveTabSummary(tabs: Tab[]): void {
  try {
    localStorage.setItem(TABS_KEY, JSON.stringify(summarizeTabs(tabs)));
  } catch (e) {
    log.debug('tab summary: not stored', e);
  }
}

/** The stored summary. The entry is hand-editable and may be stale, so only
 *  entries of the expected shape are returned; anything else reads as []. */
export function loadTabSummary(): TabSummary[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(localStorage.getItem(TABS_KEY) ?? '[]');
  } catch (e) {
    log.debug('tab summary: unreadable', e);
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: TabSummary[] = [];
  for (const e of parsed) {
    if (typeof e !== 'object' || e === null || Array.isArray(e)) continue;
    const { kind, serverId, title } = e as Record<string, unknown>;
    if (typeof kind !== 'string' || typeof title !== 'string') continue;
    if (kind === 'ssh' && typeof serverId !== 'string') continue;
    out.push(typeof serverId === 'string' ? { kind, serverId, title } : { kind, title });
  }
  return out;
}
