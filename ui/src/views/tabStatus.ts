// What the tab bar shows of a tab: kind, status dot, pin key, tooltip.

import { findPane, firstPane, listPanes, type Tab } from '../layout';
import type { Server } from '../types';

const AGENT_WORST_FIRST = ['stalled', 'waiting', 'working'] as const;

function worstAgent(tab: Tab): string {
  const states = new Set(listPanes(tab.layout).map((p) => p.agentState));
  return AGENT_WORST_FIRST.find((s) => states.has(s)) ?? 'idle';
}

function anyConnected(tab: Tab): boolean {
  return listPanes(tab.layout).some((p) => p.status === 'connected');
}

export function tabKind(tab: Tab): string {
  return findPane(tab.layout, tab.activePaneId)?.kind ?? 'local';
}

// Class of the tab's status dot.
export function tabDot(tab: Tab): string {
  if (anyConnected(tab)) return `agent-${worstAgent(tab)}`;
  return findPane(tab.layout, tab.activePaneId)?.status ?? 'connecting';
}

// Class of the dot in the drop-down list of tabs.
export function listDot(tab: Tab): string {
  return anyConnected(tab) ? `agent-${worstAgent(tab)}` : 'closed';
}

// "local" for a local tab, the saved server's id for an SSH tab, else none.
export function pinKey(tab: Tab, servers: Server[]): string | null {
  const p = firstPane(tab.layout);
  if (p.kind === 'local') return 'local';
  if (p.serverId && servers.some((s) => s.id === p.serverId)) return p.serverId;
  return null;
}

export function tabTooltip(tab: Tab): string {
  const cwd = findPane(tab.layout, tab.activePaneId)?.cwd;
  return cwd ? `${tab.title} — ${cwd}` : tab.title;
}
