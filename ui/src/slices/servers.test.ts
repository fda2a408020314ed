// The servers slice: settings and their saving, servers and folders, the server order.

import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { fakeHost } from '../test/fakeBridge';
import { uiDefaultSettings } from '../store';
import { freshStore, S, server, config, loaded, flush } from '../test/storeFixtures';
import type { Server } from '../types';

beforeEach(freshStore);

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

describe('server order', () => {
  it('moveServer reorders servers in memory and persistServerOrder saves the ids', async () => {
    await loaded({}, [server('a'), server('b'), server('c')]);
    S().moveServer('c', 'a', false);
    expect(S().servers.map((x) => x.id)).toEqual(['c', 'a', 'b']);
    expect(fakeHost.calls).toEqual([]);
    await S().persistServerOrder();
    expect(fakeHost.callsOf('save_server_order')).toEqual([{ ids: ['c', 'a', 'b'] }]);
  });
});
