// The tabs slice: opening, splitting, closing, order and navigation of tabs, and their restore.

import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { fakeHost } from '../test/fakeBridge';
import { findPane, listPanes, TABS_KEY, type Pane } from '../layout';
import { freshStore, S, server, loaded, titles, activeTitle } from '../test/storeFixtures';

beforeEach(freshStore);

describe('opening tabs', () => {
  it('numbers further tabs of the same server, counting a split tab once', async () => {
    const web = server('web');
    await loaded({}, [web]);
    S().openSshTab(web);
    S().splitActive('row');
    S().openSshTab(web);
    S().openSshTab(server('db'));
    S().openSshTab(web);
    expect(titles()).toEqual(['web', 'web ·2', 'db', 'web ·3']);
    expect(activeTitle()).toBe('web ·3');
    const last = S().tabs[3];
    expect(listPanes(last.layout)[0].title).toBe('web ·3');
  });

  it('keeps a typed password on the pane only when not empty', () => {
    const a = S().openSshTab(server('a'), 'pw');
    const b = S().openSshTab(server('b'), '');
    const pane = (id: string) => listPanes(S().tabs.find((t) => t.id === id)!.layout)[0];
    expect(pane(a).password).toBe('pw');
    expect(pane(b)).not.toHaveProperty('password');
  });

  it.each([
    { args: [] as [string?, object?], title: 'Local' },
    { args: [''] as [string?], title: '' },
    { args: ['Shell'] as [string?], title: 'Shell' },
  ])('openLocalTab($args) is titled "$title"', ({ args, title }) => {
    S().openLocalTab(...args);
    expect(titles()).toEqual([title]);
  });

  it('openLocalTabInFolder names the tab after the folder and starts there', () => {
    S().openLocalTab();
    const id = S().openLocalTabInFolder('/home/me/src/app/');
    expect(S().activeTabId).toBe(id);
    expect(activeTitle()).toBe('app');
    expect(listPanes(S().tabs[1].layout)[0].launchCwd).toBe('/home/me/src/app/');
  });

  it('new tabs get higher numbers after tabs were closed', () => {
    const a = S().openLocalTab();
    S().closeTab(a);
    const b = S().openLocalTab();
    expect(Number(b.slice(4))).toBeGreaterThan(Number(a.slice(4)));
  });
});

describe('closing', () => {
  function fourTabs() {
    return ['A', 'B', 'C', 'D'].map((t) => S().openLocalTab(t));
  }

  it.each([
    { name: 'the active tab leaves the LAST tab active', active: 1, close: 1, want: ['A', 'C', 'D'], activeWant: 'D' },
    { name: 'another tab keeps the active one', active: 1, close: 2, want: ['A', 'B', 'D'], activeWant: 'B' },
  ])('closing $name', ({ active, close, want, activeWant }) => {
    const ids = fourTabs();
    S().setActive(ids[active]);
    S().closeTab(ids[close]);
    expect(titles()).toEqual(want);
    expect(activeTitle()).toBe(activeWant);
  });

  it('closing the last tab leaves none active', () => {
    const id = S().openLocalTab();
    S().closeTab(id);
    expect(S().activeTabId).toBeNull();
  });

  it('closes the tab with its only pane, and a split pane makes the first remaining pane active', () => {
    const id = S().openLocalTab('T');
    S().splitActive('row');
    S().splitActive('col');
    const [p1, p2, p3] = listPanes(S().tabs[0].layout).map((p) => p.id);
    expect(S().tabs[0].activePaneId).toBe(p3);
    S().setPane(id, p3, { sessionId: 'sess-3' });
    S().closeActivePane();
    // The pane's own connection ends its session once it unmounts (sessionEnd.test.tsx).
    expect(fakeHost.callsOf('ssh_disconnect')).toEqual([]);
    expect(S().tabs[0].activePaneId).toBe(p1);
    S().setActivePane(id, p1);
    S().closePane(id, p2);
    expect(S().tabs[0].activePaneId).toBe(p1);
    S().closePane(id, p1);
    expect(S().tabs).toEqual([]);
  });

  it('closeOthers, closeTabsToRight and closeAllTabs close what they name, and leave the sessions to their panes', () => {
    const ids = fourTabs();
    ids.forEach((id, i) => S().setPane(id, S().tabs[i].activePaneId, { sessionId: `s${i}` }));
    S().setActive(ids[3]);
    S().closeTabsToRight(ids[1]);
    expect(titles()).toEqual(['A', 'B']);
    expect(activeTitle()).toBe('B');
    expect(fakeHost.callsOf('ssh_disconnect')).toEqual([]);
    S().setActive(ids[0]);
    S().closeTabsToRight(ids[0]);
    expect(activeTitle()).toBe('A');
    S().openLocalTab('E');
    S().closeOthers(ids[0]);
    expect(titles()).toEqual(['A']);
    expect(S().activeTabId).toBe(ids[0]);
    S().closeAllTabs();
    expect(S().tabs).toEqual([]);
    expect(S().activeTabId).toBeNull();
    expect(fakeHost.callsOf('ssh_disconnect')).toEqual([]);
  });

  it('connectedSessionIds lists connected panes with a session, in tab and tree order', () => {
    const a = S().openLocalTab('A');
    S().splitActive('row');
    const [p1, p2] = listPanes(S().tabs[0].layout).map((p) => p.id);
    S().setPane(a, p1, { status: 'connected', sessionId: 'x' });
    S().setPane(a, p2, { status: 'closed', sessionId: 'y' });
    const b = S().openLocalTab('B');
    S().setPane(b, S().tabs[1].activePaneId, { status: 'connected', sessionId: 'z' });
    S().openLocalTab('C');
    S().setPane(S().tabs[2].id, S().tabs[2].activePaneId, { status: 'connected' });
    expect(S().connectedSessionIds()).toEqual(['x', 'z']);
  });
});

describe('split', () => {
  it('copies identity but not password, folder or startup, and keeps the old pane first', () => {
    S().openSshTab(server('web'), 'secret');
    S().splitActive('col');
    const tab = S().tabs[0];
    expect(tab.layout.type).toBe('split');
    const [first, second] = listPanes(tab.layout);
    expect(first.password).toBe('secret');
    expect(second).toEqual({
      id: second.id,
      kind: 'ssh',
      serverId: 'web',
      host: 'web.example',
      user: 'me',
      title: 'web',
      status: 'connecting',
    });
    expect(tab.activePaneId).toBe(second.id);
    expect((tab.layout as any).dir).toBe('col');

    const l = S().openLocalTab('x', { cwd: '/tmp', startup: 'claude' });
    S().splitActive('row');
    const copy = listPanes(S().tabs.find((t) => t.id === l)!.layout)[1];
    expect(copy).not.toHaveProperty('launchCwd');
    expect(copy).not.toHaveProperty('launchStartup');
  });

  it('does nothing without an active tab', () => {
    S().splitActive('row');
    expect(S().tabs).toEqual([]);
  });

  it('setSplitRatio clamps', () => {
    const id = S().openLocalTab();
    S().splitActive('row');
    const splitId = (S().tabs[0].layout as any).id;
    S().setSplitRatio(id, splitId, 0.99);
    expect((S().tabs[0].layout as any).ratio).toBe(0.9);
  });
});

describe('tab order and navigation', () => {
  it.each([
    { name: 'onto itself', drag: 'A', over: 'A', after: false, want: ['A', 'B', 'C'] },
    { name: 'before the target', drag: 'C', over: 'A', after: false, want: ['C', 'A', 'B'] },
    { name: 'after the target', drag: 'A', over: 'B', after: true, want: ['B', 'A', 'C'] },
    { name: 'after the last', drag: 'A', over: 'C', after: true, want: ['B', 'C', 'A'] },
    { name: 'unknown drag id', drag: 'X', over: 'A', after: false, want: ['A', 'B', 'C'] },
    { name: 'unknown target', drag: 'A', over: 'X', after: false, want: ['A', 'B', 'C'] },
  ])('moveTab $name', ({ drag, over, after, want }) => {
    const ids = Object.fromEntries(['A', 'B', 'C'].map((t) => [t, S().openLocalTab(t)]));
    const before = S().tabs;
    S().moveTab(ids[drag] ?? drag, ids[over] ?? over, after);
    expect(titles()).toEqual(want);
    if (want.join() === 'A,B,C') expect(S().tabs).toBe(before);
  });

  it('next and previous wrap around; nothing happens with one tab', () => {
    const [a, , c] = ['A', 'B', 'C'].map((t) => S().openLocalTab(t));
    S().nextTab();
    expect(S().activeTabId).toBe(a);
    S().prevTab();
    expect(S().activeTabId).toBe(c);
    S().gotoTab(2);
    expect(activeTitle()).toBe('B');
    S().gotoTab(9);
    S().gotoTab(0);
    expect(activeTitle()).toBe('B');
    S().closeAllTabs();
    const only = S().openLocalTab();
    S().nextTab();
    S().prevTab();
    expect(S().activeTabId).toBe(only);
  });

  it('duplicateTab reopens a saved server with a numbered title, a local shell by title, and skips a quick connection', async () => {
    await loaded({}, [server('web')]);
    const w = S().openSshTab(server('web'), 'pw');
    S().duplicateTab(w);
    expect(titles()).toEqual(['web', 'web ·2']);
    expect(listPanes(S().tabs[1].layout)[0]).not.toHaveProperty('password');
    const l = S().openLocalTab('app', { cwd: '/src/app' });
    S().duplicateTab(l);
    expect(listPanes(S().tabs[3].layout)[0]).toMatchObject({ title: 'app' });
    expect(listPanes(S().tabs[3].layout)[0]).not.toHaveProperty('launchCwd');
    const q = S().openSshTab(server('adhoc-1-h'));
    const n = S().tabs.length;
    S().duplicateTab(q);
    expect(S().tabs.length).toBe(n);
  });
});

describe('tab summary subscription', () => {
  it('rewrites the summary when the tab list changes and not otherwise', () => {
    const id = S().openLocalTab('A');
    expect(JSON.parse(localStorage.getItem(TABS_KEY)!)).toEqual([{ kind: 'local', title: 'A' }]);
    S().renameTab(id, 'B');
    expect(JSON.parse(localStorage.getItem(TABS_KEY)!)).toEqual([{ kind: 'local', title: 'B' }]);
    localStorage.setItem(TABS_KEY, 'untouched');
    S().togglePalette();
    S().moveTab(id, id, false);
    expect(localStorage.getItem(TABS_KEY)).toBe('untouched');
  });
});

describe('restoreTabs', () => {
  const web = server('web', { name: 'web' });
  const dir = server('dir', { kind: 'local', name: 'proj', path: '/home/me/proj/', startup: 'claude' });
  const plain = server('plain', { kind: 'local', name: '', startup: '' });

  it.each([
    { name: 'empty mode, restoreSessions false', settings: { startupMode: '', restoreSessions: false }, want: [] },
    { name: 'mode none', settings: { startupMode: 'none', restoreSessions: true }, want: [] },
    {
      name: 'empty mode, restoreSessions true: the pinned entries',
      settings: { startupMode: '', restoreSessions: true },
      want: ['Local', 'web', 'proj', 'Local'],
    },
    { name: 'mode pinned', settings: { startupMode: 'pinned' }, want: ['Local', 'web', 'proj', 'Local'] },
    { name: 'mode restore', settings: { startupMode: 'restore' }, want: ['renamed web', 'my shell'] },
  ])('$name', async ({ settings, want }) => {
    localStorage.setItem(
      TABS_KEY,
      JSON.stringify([
        { kind: 'ssh', serverId: 'web', title: 'renamed web' },
        { kind: 'ssh', serverId: 'gone', title: 'deleted server' },
        { kind: 'local', title: 'my shell' },
      ]),
    );
    await loaded({ ...settings, pinnedServers: ['local', 'web', 'missing', 'dir', 'plain'] }, [web, dir, plain]);
    S().restoreTabs();
    expect(titles()).toEqual(want);
    if (want.length) expect(S().activeTabId).toBe(S().tabs[S().tabs.length - 1].id);
  });

  it('opens a pinned local folder in its folder with its startup command', async () => {
    await loaded({ startupMode: 'pinned', pinnedServers: ['dir'] }, [dir]);
    S().restoreTabs();
    expect(listPanes(S().tabs[0].layout)[0]).toMatchObject({
      kind: 'local',
      title: 'proj',
      launchCwd: '/home/me/proj/',
      launchStartup: 'claude',
    });
  });

  it('restores a local tab opened in a folder as a plain shell with its saved title', async () => {
    localStorage.setItem(TABS_KEY, JSON.stringify([{ kind: 'local', title: 'proj' }]));
    await loaded({ startupMode: 'restore' });
    S().restoreTabs();
    const pane = listPanes(S().tabs[0].layout)[0];
    expect(pane.title).toBe('proj');
    expect(pane).not.toHaveProperty('launchCwd');
  });

  it.each(['{', '"text"', '{"kind":"local"}', '[null, 3, {"kind":"ssh"}, {"kind":"local","title":"ok"}]'])(
    'survives a malformed summary %s',
    async (stored) => {
      localStorage.setItem(TABS_KEY, stored);
      await loaded({ startupMode: 'restore' });
      expect(() => S().restoreTabs()).not.toThrow();
      expect(titles()).toEqual(stored.includes('ok') ? ['ok'] : []);
    },
  );

  it('opens the pinned entries when no settings are loaded', () => {
    S().restoreTabs();
    expect(S().tabs).toEqual([]);
  });
});

describe('panes', () => {
  it('setPane patches one pane and setActivePane moves the focus', () => {
    const id = S().openLocalTab();
    S().splitActive('row');
    const [p1] = listPanes(S().tabs[0].layout);
    S().setPane(id, p1.id, { status: 'connected', cols: 80, rows: 24 } as Partial<Pane>);
    expect(findPane(S().tabs[0].layout, p1.id)).toMatchObject({ status: 'connected', cols: 80 });
    S().openLocalTab();
    S().setActivePane(id, p1.id);
    expect(S().activeTabId).toBe(id);
    expect(S().tabs[0].activePaneId).toBe(p1.id);
  });
});
