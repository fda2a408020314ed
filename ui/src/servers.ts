// Quick-connect parsing and the templates of new server records.

import type { Server } from './types';

export interface QuickConnect {
  user: string;
  host: string;
  port: number;
}

const QUICK = /^([^@\s]+)@([^@:\s]+)(?::(\d+))?$/;

/** "user@host[:port]", blanks around it allowed; null when it does not match. */
export function parseQuickConnect(text: string): QuickConnect | null {
  const m = QUICK.exec(text.trim());
  if (!m) return null;
  return { user: m[1], host: m[2], port: m[3] !== undefined ? Number(m[3]) : 22 };
}

let adhocCounter = 0;

/** An unsaved record for a quick connection; its id starts "adhoc-". */
export function makeAdhocServer({ user, host, port }: QuickConnect): Server {
  return {
    ...newSshServer(),
    id: `adhoc-${++adhocCounter}-${host}`,
    name: `${user}@${host}`,
    host,
    port,
    user,
    auth: 'password',
  };
}

export function newSshServer(): Server {
  return {
    id: '',
    kind: 'ssh',
    name: '',
    host: '',
    port: 22,
    user: '',
    auth: 'key',
    keyRef: '',
    jump: null,
    term: 'xterm-256color',
    startup: '',
    applyMorvPreset: true,
    tags: [],
  };
}

export function newLocalServer(): Server {
  return {
    id: '',
    kind: 'local',
    name: '',
    path: '',
    host: '',
    port: 22,
    user: '',
    auth: 'password',
    keyRef: '',
    jump: null,
    term: 'xterm-256color',
    startup: '',
    applyMorvPreset: false,
    tags: [],
  };
}
