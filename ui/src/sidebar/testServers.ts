// Server records for the sidebar, editor and settings tests.
import type { Server } from '../types';

export function srv(patch: Partial<Server> & { id: string }): Server {
  return {
    kind: 'ssh',
    name: '',
    folder: null,
    path: null,
    host: '',
    port: 22,
    user: 'me',
    auth: 'key',
    keyRef: '',
    jump: null,
    term: 'xterm-256color',
    startup: '',
    applyMorvPreset: true,
    tags: [],
    ...patch,
  };
}
