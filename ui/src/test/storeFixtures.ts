// The store's test fixtures: a server record, a configuration, and the store loaded with one.

import { fakeHost } from './fakeBridge';
import { resetAppStore, uiDefaultSettings, useAppStore } from '../store';
import type { Config, Server, Settings } from '../types';

export const S = () => useAppStore.getState();

export function server(id: string, extra: Partial<Server> = {}): Server {
  return {
    id,
    kind: 'ssh',
    name: id,
    host: `${id}.example`,
    port: 22,
    user: 'me',
    auth: 'key',
    term: 'xterm-256color',
    applyMorvPreset: false,
    tags: [],
    folder: null,
    ...extra,
  };
}

export function config(settings: Partial<Settings> = {}, servers: Server[] = [], folders: string[] = []): Config {
  return {
    version: 1,
    settings: { ...uiDefaultSettings('tokyo-night'), ...settings },
    servers,
    folders: folders.map((name) => ({ name })),
  };
}

export async function loaded(settings: Partial<Settings> = {}, servers: Server[] = [], folders: string[] = []) {
  fakeHost.reply('load_config', config(settings, servers, folders));
  await S().loadConfig();
  fakeHost.calls = [];
}

export const titles = () => S().tabs.map((t) => t.title);
export const activeTitle = () => S().tabs.find((t) => t.id === S().activeTabId)?.title ?? null;
export const flush = () => new Promise((r) => setTimeout(r, 0));

/** The store at page load, with no calls recorded, nothing stored and no mocks. */
export function freshStore(): void {
  fakeHost.reset();
  localStorage.clear();
  resetAppStore();
  vi.restoreAllMocks();
}
