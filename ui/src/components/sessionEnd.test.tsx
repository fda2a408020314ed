// Every way a session can end sends its ssh_disconnect exactly once: the pane's connection
// owns the session, and the store's close actions only remove panes.

import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { act, cleanup, render } from '@testing-library/react';
import { fakeHost } from '../test/fakeBridge';
import { resetSessionRouting } from '../api';
import { listPanes } from '../layout';
import { resetAppStore, uiDefaultSettings, useAppStore } from '../store';
import type { Server } from '../types';
import { App } from './App';
import { stubMatchMedia } from '../test/matchMedia';

const S = () => useAppStore.getState();

const server: Server = {
  id: 'web',
  kind: 'ssh',
  name: 'web',
  host: '127.0.0.1',
  port: 22,
  user: 'me',
  auth: 'key',
  term: 'xterm-256color',
  applyMorvPreset: false,
  tags: [],
};
const config = {
  version: 1,
  settings: { ...uiDefaultSettings('midnight'), startupMode: 'none' },
  folders: [],
  servers: [server],
};

// Waits for the event, however slow the machine; the bound only ends a hang.
async function until(cond: () => boolean, what: string) {
  const end = Date.now() + 400_000;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await act(() => new Promise((r) => setTimeout(r, 5)));
  }
}

const allPanes = () => S().tabs.flatMap((t) => listPanes(t.layout));
const sessions = () => allPanes().map((p) => p.sessionId);

// How often each session was ended, by its id.
function disconnects(): Record<string, number> {
  const n: Record<string, number> = {};
  for (const a of fakeHost.callsOf('ssh_disconnect')) {
    const id = a.sessionId as string;
    n[id] = (n[id] ?? 0) + 1;
  }
  return n;
}
const once = (ids: string[]) => Object.fromEntries(ids.map((id) => [id, 1]));

// Tab A (a local shell split in two: sid-1, sid-2), tab B (ssh: sid-3), tab C (local: sid-4),
// all connected, C active.
async function threeTabs() {
  render(<App />);
  await until(() => S().config !== null, 'configuration');
  const ids: string[] = [];
  await act(async () => {
    ids.push(S().openLocalTab('A'));
  });
  await until(() => allPanes().every((p) => p.status === 'connected'), 'A connected');
  act(() => S().splitActive('row'));
  await until(() => allPanes().every((p) => p.status === 'connected'), 'A split connected');
  act(() => void ids.push(S().openSshTab(server)));
  await until(() => allPanes().every((p) => p.status === 'connected'), 'B connected');
  act(() => void ids.push(S().openLocalTab('C')));
  await until(() => allPanes().every((p) => p.status === 'connected'), 'C connected');
  expect(sessions()).toEqual(['sid-1', 'sid-2', 'sid-3', 'sid-4']);
  return ids;
}

beforeAll(stubMatchMedia);

// Real terminals start slowly on a busy machine.
describe('the end of a session', { timeout: 600_000 }, () => {
  beforeEach(() => {
    fakeHost.reset();
    resetAppStore();
    resetSessionRouting();
    let n = 0;
    fakeHost.reply('load_config', config);
    fakeHost.reply('local_connect', () => `sid-${++n}`);
    fakeHost.reply('ssh_connect', () => `sid-${++n}`);
  });
  afterEach(cleanup);

  it.each([
    {
      how: 'closing a split pane',
      close: ([a]: string[]) => S().closePane(a, listPanes(S().tabs[0].layout)[1].id),
      ended: ['sid-2'],
    },
    { how: 'closing the active pane', close: () => S().closeActivePane(), ended: ['sid-4'] },
    {
      how: 'closing the last pane of a tab',
      close: ([, b]: string[]) => S().closePane(b, S().tabs[1].activePaneId),
      ended: ['sid-3'],
    },
    { how: 'closing a tab of two panes', close: ([a]: string[]) => S().closeTab(a), ended: ['sid-1', 'sid-2'] },
    {
      how: 'closing the other tabs',
      close: ([, b]: string[]) => S().closeOthers(b),
      ended: ['sid-1', 'sid-2', 'sid-4'],
    },
    {
      how: 'closing the tabs to the right',
      close: ([a]: string[]) => S().closeTabsToRight(a),
      ended: ['sid-3', 'sid-4'],
    },
    { how: 'closing all tabs', close: () => S().closeAllTabs(), ended: ['sid-1', 'sid-2', 'sid-3', 'sid-4'] },
    { how: 'the view going away', close: () => cleanup(), ended: ['sid-1', 'sid-2', 'sid-3', 'sid-4'] },
  ])('$how ends each of its sessions once', async ({ close, ended }) => {
    const ids = await threeTabs();
    act(() => close(ids));
    await until(() => fakeHost.callsOf('ssh_disconnect').length >= ended.length, 'the disconnects');
    // Late work of the panes (a frame, a timer) adds none.
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(disconnects()).toEqual(once(ended));
  });

  it.each(['eof', 'disconnected'])(
    'a session that ends with "%s" closes its pane and is ended once',
    async (reason) => {
      await threeTabs();
      act(() => fakeHost.emit('ssh-closed', { sessionId: 'sid-2', reason }));
      await until(() => sessions().length === 3, 'the pane closed');
      await act(() => new Promise((r) => setTimeout(r, 50)));
      expect(disconnects()).toEqual(once(['sid-2']));
      act(() => S().closeAllTabs());
      await until(() => fakeHost.callsOf('ssh_disconnect').length >= 4, 'the disconnects');
      expect(disconnects()).toEqual(once(['sid-1', 'sid-2', 'sid-3', 'sid-4']));
    },
  );

  it('a reconnect leaves the lost session once and the pane ends its new one once', async () => {
    await threeTabs();
    act(() => fakeHost.emit('ssh-closed', { sessionId: 'sid-4', reason: 'closed' }));
    await until(() => sessions().includes('sid-5') && allPanes().every((p) => p.status === 'connected'), 'reconnected');
    expect(disconnects()).toEqual(once(['sid-4']));
    act(() => S().closeAllTabs());
    await until(() => fakeHost.callsOf('ssh_disconnect').length >= 5, 'the disconnects');
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(disconnects()).toEqual(once(['sid-1', 'sid-2', 'sid-3', 'sid-4', 'sid-5']));
  });

  it('a pane closed while it connects ends the session that comes later, once', async () => {
    render(<App />);
    await until(() => S().config !== null, 'configuration');
    let answer: (id: string) => void = () => {};
    fakeHost.reply('local_connect', () => new Promise<string>((r) => (answer = r)));
    let tab = '';
    act(() => void (tab = S().openLocalTab('A')));
    await until(() => fakeHost.callsOf('local_connect').length === 1, 'the connect');
    act(() => S().closeTab(tab));
    await act(async () => answer('late'));
    await until(() => fakeHost.callsOf('ssh_disconnect').length >= 1, 'the disconnect');
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(disconnects()).toEqual({ late: 1 });
  });
});
