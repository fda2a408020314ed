import { vi } from 'vitest';
vi.mock('./bridge', () => import('./test/fakeBridge'));
import { fakeHost } from './test/fakeBridge';
import { resetAppStore, uiDefaultSettings, useAppStore, initialUiState, SIDEBAR_WIDTH_KEY, AUTO_HIDE_KEY, SIDEBAR_MODE_KEY } from './store';
import { findPane, listPanes, TABS_KEY, type Pane } from './layout';
import type { Config, Server, Settings } from './types';

const S = () => useAppStore.getState();

function server(id: string, extra: Partial<Server> = {}): Server {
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

function config(settings: Partial<Settings> = {}, servers: Server[] = [], folders: string[] = []): Config {
  return { version: 1, settings: { ...uiDefaultSettings('tokyo-night'), ...settings }, servers, folders: folders.map((name) => ({ name })) };
}

async function loaded(settings: Partial<Settings> = {}, servers: Server[] = [], folders: string[] = []) {
  fakeHost.reply('load_config', config(settings, servers, folders));
  await S().loadConfig();
  fakeHost.calls = [];
}

const titles = () => S().tabs.map((t) => t.title);
const activeTitle = () => S().tabs.find((t) => t.id === S().activeTabId)?.title ?? null;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  fakeHost.reset();
  localStorage.clear();
  resetAppStore();
  vi.restoreAllMocks();
});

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
    expect(second).toEqual({ id: second.id, kind: 'ssh', serverId: 'web', host: 'web.example', user: 'me', title: 'web', status: 'connecting' });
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

  it('moveServer reorders servers in memory and persistServerOrder saves the ids', async () => {
    await loaded({}, [server('a'), server('b'), server('c')]);
    S().moveServer('c', 'a', false);
    expect(S().servers.map((x) => x.id)).toEqual(['c', 'a', 'b']);
    expect(fakeHost.calls).toEqual([]);
    await S().persistServerOrder();
    expect(fakeHost.callsOf('save_server_order')).toEqual([{ ids: ['c', 'a', 'b'] }]);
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
    expect(listPanes(S().tabs[0].layout)[0]).toMatchObject({ kind: 'local', title: 'proj', launchCwd: '/home/me/proj/', launchStartup: 'claude' });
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

describe('settings', () => {
  it('updateSettings merges one level deep, sets at once and saves the whole record', async () => {
    await loaded({ keybinds: { closeTab: 'ctrl+q' }, fontSize: 12 });
    S().updateSettings({ keybinds: { togglePalette: 'ctrl+p' } });
    expect(S().settings!.keybinds).toEqual({ togglePalette: 'ctrl+p' });
    expect(S().settings!.fontSize).toBe(12);
    expect(fakeHost.callsOf('save_settings')).toEqual([{ settings: S().settings }]);
  });

  it('keeps the new value and logs when the save fails', async () => {
    await loaded();
    fakeHost.fail('save_settings', 'disk full');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    S().updateSettings({ fontSize: 20 });
    await flush();
    expect(S().settings!.fontSize).toBe(20);
    expect(log).toHaveBeenCalledWith('saveSettings', 'disk full');
  });

  it('a theme in the patch switches the theme', async () => {
    await loaded();
    S().updateSettings({ theme: 'paper' });
    expect(S().themeId).toBe('paper');
    expect(document.documentElement.getAttribute('data-theme')).toBe('paper');
  });

  it('before any configuration loaded: merges over the defaults, saves nothing, replays over the loaded record', async () => {
    S().setTheme('paper');
    S().updateSettings({ fontSize: 18 });
    S().togglePin('web');
    expect(S().settings).toEqual({ ...uiDefaultSettings('paper'), fontSize: 18, pinnedServers: ['web'] });
    expect(fakeHost.callsOf('save_settings')).toEqual([]);

    fakeHost.reply('load_config', config({ font: 'Fira Code', pinnedServers: ['local', 'web'] }));
    await S().loadConfig();
    const want = { ...config().settings, font: 'Fira Code', fontSize: 18, pinnedServers: ['local'] };
    expect(S().settings).toEqual(want);
    expect(fakeHost.callsOf('save_settings')).toEqual([{ settings: want }]);

    fakeHost.calls = [];
    await S().loadConfig();
    expect(fakeHost.callsOf('save_settings')).toEqual([]);
  });

  it('togglePin removes every occurrence of an id, else appends it', async () => {
    await loaded({ pinnedServers: ['a', 'b', 'a'] });
    S().togglePin('a');
    expect(S().settings!.pinnedServers).toEqual(['b']);
    S().togglePin('c');
    expect(S().settings!.pinnedServers).toEqual(['b', 'c']);
  });
});

describe('window look', () => {
  it.each([
    { px: 500.4, want: 460 },
    { px: 100, want: 180 },
    { px: 251.5, want: 252 },
    { px: 300, want: 300 },
  ])('setSidebarWidth($px) stores $want', ({ px, want }) => {
    S().setSidebarWidth(px);
    expect(S().sidebarWidth).toBe(want);
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe(String(want));
  });

  it.each([
    { stored: {}, want: { sidebarMode: 'full', sidebarWidth: 252, autoHide: false } },
    {
      stored: { [SIDEBAR_MODE_KEY]: 'rail', [SIDEBAR_WIDTH_KEY]: '999.5', [AUTO_HIDE_KEY]: '1' },
      want: { sidebarMode: 'rail', sidebarWidth: 999.5, autoHide: true },
    },
    { stored: { [SIDEBAR_MODE_KEY]: '', [SIDEBAR_WIDTH_KEY]: '0', [AUTO_HIDE_KEY]: 'true' }, want: { sidebarMode: 'full', sidebarWidth: 252, autoHide: false } },
    { stored: { [SIDEBAR_WIDTH_KEY]: 'wide' }, want: { sidebarMode: 'full', sidebarWidth: 252, autoHide: false } },
  ])('reads the sidebar from storage as stored: $stored', ({ stored, want }) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(initialUiState()).toMatchObject(want);
  });

  it('toggles and stores the sidebar mode and auto-hide', () => {
    S().toggleSidebar();
    expect(S().sidebarMode).toBe('rail');
    expect(localStorage.getItem(SIDEBAR_MODE_KEY)).toBe('rail');
    S().toggleSidebar();
    expect(S().sidebarMode).toBe('full');
    S().toggleAutoHide();
    expect(localStorage.getItem(AUTO_HIDE_KEY)).toBe('1');
    S().toggleAutoHide(false);
    expect(localStorage.getItem(AUTO_HIDE_KEY)).toBe('0');
    S().togglePalette();
    S().togglePalette(true);
    expect(S().paletteOpen).toBe(true);
  });

  it('storage failures change the state all the same', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    S().setSidebarWidth(300);
    S().openLocalTab();
    expect(S().sidebarWidth).toBe(300);
    expect(S().tabs.length).toBe(1);
  });
});

describe('dialogs', () => {
  it('opens the editor on a new SSH template and the SFTP browser by name or host', () => {
    S().openEditor();
    expect(S().editing).toMatchObject({ id: '', kind: 'ssh', port: 22, auth: 'key' });
    S().openSftp(server('x', { name: '' }));
    expect(S().sftpTarget).toEqual({ serverId: 'x', name: 'x.example' });
    S().closeSftp();
    S().closeEditor();
    expect([S().sftpTarget, S().editing]).toEqual([null, null]);
  });
});

describe('servers and folders', () => {
  it('loadConfig fills config, settings, servers and folder names; rejects with the error text', async () => {
    await loaded({ fontSize: 9 }, [server('a')], ['Prod', 'Dev']);
    expect(S().folders).toEqual(['Prod', 'Dev']);
    expect(S().servers.map((x) => x.id)).toEqual(['a']);
    expect(S().settings!.fontSize).toBe(9);
    fakeHost.fail('load_config', 'parse /x/servers.toml: bad');
    await expect(S().loadConfig()).rejects.toBe('parse /x/servers.toml: bad');
  });

  it('upsertServer stores the secret under the assigned id, then reloads; a failed secret skips the reload', async () => {
    fakeHost.reply('save_server', ({ server: s }: any) => ({ ...s, id: 'new-id' }));
    fakeHost.reply('load_config', config({}, [server('new-id')]));
    await S().upsertServer(server(''), 'hunter2');
    expect(fakeHost.calls.map((c) => c.cmd)).toEqual(['save_server', 'set_secret', 'load_config']);
    expect(fakeHost.callsOf('set_secret')).toEqual([{ serverId: 'new-id', secret: 'hunter2' }]);
    fakeHost.calls = [];
    await S().upsertServer(server('x'));
    expect(fakeHost.calls.map((c) => c.cmd)).toEqual(['save_server', 'load_config']);
    fakeHost.calls = [];
    fakeHost.fail('set_secret', 'store unreachable');
    await expect(S().upsertServer(server('x'), 'pw')).rejects.toBe('store unreachable');
    expect(fakeHost.calls.map((c) => c.cmd)).toEqual(['save_server', 'set_secret']);
  });

  it('removeServer deletes then reloads', async () => {
    fakeHost.reply('load_config', config());
    await S().removeServer('a');
    expect(fakeHost.calls).toEqual([
      { cmd: 'delete_server', args: { id: 'a' } },
      { cmd: 'load_config', args: {} },
    ]);
  });

  it('assignFolder moves a server at once and saves it; a failure keeps the change', async () => {
    await loaded({}, [server('a'), server('b', { folder: 'Prod' })], ['Prod']);
    await S().assignFolder('b', 'Prod');
    await S().assignFolder('zz', 'Prod');
    expect(fakeHost.calls).toEqual([]);
    fakeHost.fail('save_server', 'io');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await S().assignFolder('a', 'Prod');
    expect(S().servers[0].folder).toBe('Prod');
    expect(fakeHost.callsOf('save_server')).toEqual([{ server: { ...server('a'), folder: 'Prod' } }]);
    expect(log).toHaveBeenCalledWith('assignFolder', 'io');
  });

  it.each(['   ', 'Prod', ' Prod '])('createFolder(%j) changes nothing', async (name) => {
    await loaded({}, [], ['Prod']);
    await S().createFolder(name);
    expect(S().folders).toEqual(['Prod']);
    expect(fakeHost.calls).toEqual([]);
  });

  it('createFolder appends the trimmed name and saves the whole list', async () => {
    await loaded({}, [], ['Prod']);
    await S().createFolder('  Dev ');
    expect(S().folders).toEqual(['Prod', 'Dev']);
    expect(fakeHost.callsOf('save_folders')).toEqual([{ folders: ['Prod', 'Dev'] }]);
  });

  it.each(['Prod', 'Dev', '  '])('renameFolder to %j changes nothing', async (to) => {
    await loaded({}, [], ['Prod', 'Dev']);
    await S().renameFolder('Prod', to);
    expect(S().folders).toEqual(['Prod', 'Dev']);
    expect(fakeHost.calls).toEqual([]);
  });

  it('renameFolder renames in place, moves members and saves them one after another, ignoring failures', async () => {
    await loaded({}, [server('a', { folder: 'Prod' }), server('b'), server('c', { folder: 'Prod' })], ['Dev', 'Prod']);
    fakeHost.fail('save_folders', 'io');
    fakeHost.fail('save_server', 'io');
    await S().renameFolder('Prod', ' Live ');
    expect(S().folders).toEqual(['Dev', 'Live']);
    expect(S().servers.map((x) => x.folder)).toEqual(['Live', null, 'Live']);
    expect(fakeHost.calls.map((c) => [c.cmd, (c.args.server as Server | undefined)?.id])).toEqual([
      ['save_folders', undefined],
      ['save_server', 'a'],
      ['save_server', 'c'],
    ]);
  });

  it('deleteFolder drops the folder and takes its members out of it', async () => {
    await loaded({}, [server('a', { folder: 'Prod' }), server('b', { folder: 'Dev' })], ['Dev', 'Prod']);
    await S().deleteFolder('Prod');
    expect(S().folders).toEqual(['Dev']);
    expect(S().servers.map((x) => x.folder)).toEqual([null, 'Dev']);
    expect(fakeHost.calls).toEqual([
      { cmd: 'save_folders', args: { folders: ['Dev'] } },
      { cmd: 'save_server', args: { server: { ...server('a'), folder: null } } },
    ]);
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
