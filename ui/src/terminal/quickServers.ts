// Quick-connect records are never saved: the pane finds them here by id, split panes included.

import type { ServerLike } from './connection';

const quick = new Map<string, ServerLike>();

export function rememberQuickServer(server: ServerLike): void {
  if (server.id.startsWith('adhoc-')) quick.set(server.id, server);
}

export function findQuickServer(id: string): ServerLike | undefined {
  return quick.get(id);
}
