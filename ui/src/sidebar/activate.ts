// How a sidebar row, the rail, quick connect and the palette open an entry.

import { api } from '../api';
import { baseName } from '../layout';
import { useAppStore } from '../store';
import type { Server } from '../types';

export type Activation =
  | { type: 'local'; title: string; options: { cwd?: string; startup?: string } }
  | { type: 'checkSecret' }
  | { type: 'ssh' };

/** What opening the entry takes, before any question to the back end. */
export function activationFor(server: Server): Activation {
  if (server.kind === 'local') {
    const options: { cwd?: string; startup?: string } = {};
    if (server.startup) options.startup = server.startup;
    if (server.path) {
      options.cwd = server.path;
      return { type: 'local', title: baseName(server.path), options };
    }
    return { type: 'local', title: server.name || 'Local', options };
  }
  return server.auth === 'password' ? { type: 'checkSecret' } : { type: 'ssh' };
}

export interface ActivateDeps {
  hasSecret(serverId: string): Promise<boolean>;
  openSshTab(server: Server, password?: string): unknown;
  openPasswordPrompt(server: Server): void;
  openLocalTab(title: string, options: { cwd?: string; startup?: string }): unknown;
}

export async function runActivation(server: Server, deps: ActivateDeps): Promise<void> {
  const step = activationFor(server);
  if (step.type === 'local') {
    deps.openLocalTab(step.title, step.options);
    return;
  }
  if (step.type === 'checkSecret') {
    // A failing question counts as a stored secret: the connection then reports
    // what is wrong instead of a prompt the store cannot satisfy.
    const stored = await deps.hasSecret(server.id).catch(() => true);
    if (!stored) {
      deps.openPasswordPrompt(server);
      return;
    }
  }
  deps.openSshTab(server);
}

/** Opens an entry through the store: the rule shared by the sidebar, the rail and the palette. */
export function activateServer(server: Server): Promise<void> {
  const s = useAppStore.getState();
  return runActivation(server, {
    hasSecret: (id) => api.hasSecret(id),
    openSshTab: (x, pw) => s.openSshTab(x, pw),
    openPasswordPrompt: (x) => s.openPasswordPrompt(x),
    openLocalTab: (title, options) => s.openLocalTab(title, options),
  });
}
