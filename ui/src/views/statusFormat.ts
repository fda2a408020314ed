// Texts of the status bar.

import type { UsageToday } from '../types';

export function formatCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  return String(n);
}

// Null when the usage item is not shown.
export function usageLabel(u: UsageToday | null): { text: string; tooltip: string } | null {
  if (!u || !u.found || !(u.costUsd > 0 || u.messages > 0)) return null;
  const total = u.input + u.output + u.cacheRead + u.cacheWrite;
  return {
    text: `✦ $${u.costUsd.toFixed(2)} · ${formatCount(total)}`,
    tooltip: `오늘 24h · in ${formatCount(u.input)} / out ${formatCount(u.output)} / cache ${formatCount(
      u.cacheRead + u.cacheWrite,
    )} · ${u.messages} msg (근사치)`,
  };
}

// The translation key and class of the left side's badge.
export function statusBadge(pane: { status: string; agentState?: string }): { key: string; className: string } {
  if (pane.status === 'connected' && pane.agentState && pane.agentState !== 'idle') {
    return { key: `agent.${pane.agentState}`, className: `status-badge agent-${pane.agentState}` };
  }
  return { key: `status.${pane.status}`, className: `status-badge ${pane.status}` };
}
