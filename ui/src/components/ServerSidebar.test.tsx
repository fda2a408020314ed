import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listPanes } from '../layout';
import { translate } from '../resources/i18n';
import { COLLAPSED_KEY } from '../sidebar/list';
import { srv } from '../sidebar/testServers';
import { resetAppStore, useAppStore } from '../store';
import { fakeHost } from '../test/fakeBridge';
import type { Server } from '../types';
import { ServerSidebar } from './ServerSidebar';
import { SidebarHost } from './SidebarHost';

vi.mock('../bridge', () => import('../test/fakeBridge'));
// The first render of a file is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const en = (key: string, values?: Record<string, string | number>) => translate('en', key, values);

const SERVERS: Server[] = [
  srv({ id: 'w', name: 'webserver', host: '10.0.0.1', auth: 'password' }),
  srv({ id: 'd', name: 'db', host: '10.0.0.2', tags: ['WEB-1'], folder: 'Prod' }),
  srv({ id: 'l', kind: 'local', name: 'site', path: '/home/me/web/site', startup: 'claude' }),
  srv({ id: 'c', name: 'cache', host: '10.0.0.9', folder: 'Prod' }),
  srv({ id: 'm', name: 'mail', host: 'mx', folder: '' }),
];

function setup(servers = SERVERS, folders = ['Prod', 'Empty']) {
  useAppStore.setState({ locale: 'en', servers, folders });
  return render(<ServerSidebar />);
}

const search = () => screen.getByPlaceholderText(en('sidebar.search'));
const rowNames = () => [...document.querySelectorAll('.srow:not(.adhoc) .srow-name')].map((e) => e.textContent);
const lastTab = () => {
  const tabs = useAppStore.getState().tabs;
  return listPanes(tabs[tabs.length - 1].layout)[0];
};

beforeEach(() => {
  resetAppStore();
  fakeHost.reset();
  localStorage.clear();
});
afterEach(cleanup);

describe('search and grouping', () => {
  it('matches name, tag and path, case-blind and trimmed, and counts the matches', async () => {
    setup();
    fireEvent.change(search(), { target: { value: '  Web ' } });
    expect(rowNames()).toEqual(['webserver', 'site', 'db']);
    expect(document.querySelector('.tui-section .tui-count')!.textContent).toBe('3');
    // empty configured groups are hidden while searching
    expect([...document.querySelectorAll('.group-name')].map((e) => e.textContent)).toEqual(['Prod']);
  });

  it('shows groups in configured order, collapses them across restarts, opens them while searching', async () => {
    const { unmount } = setup();
    expect([...document.querySelectorAll('.group-name')].map((e) => e.textContent)).toEqual(['Prod', 'Empty']);
    await userEvent.click(screen.getByText('Prod'));
    expect(rowNames()).toEqual(['webserver', 'site', 'mail']);
    expect(JSON.parse(localStorage.getItem(COLLAPSED_KEY)!)).toEqual(['Prod']);
    unmount();
    setup();
    expect(rowNames()).toEqual(['webserver', 'site', 'mail']);
    expect(document.querySelector('.group-head .group-chevron')!.textContent).toBe('▸');
    fireEvent.change(search(), { target: { value: 'cache' } });
    expect(rowNames()).toEqual(['cache']);
  });

  it('shows the empty text only with no entries, no groups and no quick connection', async () => {
    setup([], []);
    expect(screen.getByText(en('sidebar.empty').split('\n')[0], { exact: false })).toBeTruthy();
    cleanup();
    setup(SERVERS, ['Prod']);
    fireEvent.change(search(), { target: { value: 'nothing-matches' } });
    expect(rowNames()).toEqual([]);
    expect(document.querySelector('.server-list .empty')).toBeNull();
  });
});

describe('quick connect', () => {
  it.each([
    { text: 'root@10.0.0.5:2222', want: 'root@10.0.0.5:2222' },
    { text: ' root@10.0.0.5 ', want: 'root@10.0.0.5:22' },
    { text: 'root@10.0.0.5:', want: null },
    { text: 'a@b@c', want: null },
  ])('"$text"', async ({ text, want }) => {
    setup();
    fireEvent.change(search(), { target: { value: text } });
    const row = document.querySelector('.srow.adhoc');
    if (want === null) expect(row).toBeNull();
    else expect(row!.querySelector('.srow-host')!.textContent).toBe(want);
  });

  it('a click asks for the password of a fresh unsaved record', async () => {
    setup();
    fakeHost.reply('has_secret', false);
    fireEvent.change(search(), { target: { value: 'root@h1' } });
    await userEvent.click(document.querySelector('.srow.adhoc')!);
    await waitFor(() => expect(useAppStore.getState().passwordPrompt).not.toBeNull());
    const p = useAppStore.getState().passwordPrompt!;
    expect(p).toMatchObject({ host: 'h1', user: 'root', port: 22, auth: 'password' });
    expect(p.id).toMatch(/^adhoc-\d+-h1$/);
    expect(fakeHost.callsOf('has_secret')).toEqual([{ serverId: p.id }]);
  });
});

describe('opening rows', () => {
  it('a local folder opens a tab there running its startup command', async () => {
    setup();
    await userEvent.click(screen.getByText('site'));
    expect(lastTab()).toMatchObject({
      kind: 'local',
      title: 'site',
      launchCwd: '/home/me/web/site',
      launchStartup: 'claude',
    });
  });

  it.each([
    { name: 'no stored secret asks', reply: false, fail: false, prompt: true },
    { name: 'a stored secret connects', reply: true, fail: false, prompt: false },
    { name: 'has_secret failing connects', reply: false, fail: true, prompt: false },
  ])('password entry: $name', async ({ reply, fail, prompt }) => {
    setup();
    if (fail) fakeHost.fail('has_secret', 'keyring get: locked');
    else fakeHost.reply('has_secret', reply);
    await userEvent.click(screen.getByText('webserver'));
    await waitFor(() => expect(fakeHost.callsOf('has_secret')).toHaveLength(1));
    await waitFor(() =>
      expect(prompt ? useAppStore.getState().passwordPrompt?.id : useAppStore.getState().tabs.length).toBe(
        prompt ? 'w' : 1,
      ),
    );
    if (!prompt) {
      expect(lastTab()).toMatchObject({ kind: 'ssh', serverId: 'w' });
      expect(lastTab().password).toBeUndefined();
    }
  });

  it('a click still opens while the search holds text; a tool button does not open', async () => {
    setup();
    fireEvent.change(search(), { target: { value: 'cache' } });
    await userEvent.click(screen.getByText('cache'));
    expect(lastTab()).toMatchObject({ serverId: 'c' });
    await userEvent.click(screen.getAllByTitle(en('sidebar.editServer'))[0]);
    expect(useAppStore.getState().editing?.id).toBe('c');
    expect(useAppStore.getState().tabs).toHaveLength(1);
  });

  it('deleting asks first, then deletes and reloads', async () => {
    setup();
    fakeHost
      .reply('plugin:dialog|confirm', true)
      .reply('load_config', { version: 1, settings: {}, folders: [], servers: [] });
    await userEvent.click(
      within(screen.getByText('db').closest('.srow') as HTMLElement).getByTitle(en('sidebar.deleteServer')),
    );
    await waitFor(() => expect(fakeHost.callsOf('delete_server')).toEqual([{ id: 'd' }]));
    expect(fakeHost.callsOf('plugin:dialog|confirm')[0].message).toContain('db');
    await waitFor(() => expect(fakeHost.callsOf('load_config')).toHaveLength(1));
  });
});

describe('dragging', () => {
  // jsdom has no layout: the element under the pointer is whatever the test says.
  function drag(row: Element, over: Element, y = 100) {
    document.elementFromPoint = () => over;
    fireEvent.pointerDown(row, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 10, clientY: y });
    fireEvent.pointerUp(window, { clientX: 10, clientY: y });
    // the click a browser makes from the release; the drag swallows it
    fireEvent.click(over);
  }
  const rowOf = (name: string) => screen.getByText(name).closest('.srow')!;
  const headOf = (name: string) => screen.getByText(name).closest('.group-head')!;

  it('a drop on another group head moves the entry there, then saves the order', async () => {
    setup();
    drag(rowOf('webserver'), headOf('Prod'));
    await waitFor(() => expect(fakeHost.callsOf('save_server_order')).toHaveLength(1));
    expect(fakeHost.calls.map((c) => c.cmd)).toEqual(['save_server', 'save_server_order']);
    expect(fakeHost.callsOf('save_server')[0].server).toMatchObject({ id: 'w', folder: 'Prod' });
    expect(fakeHost.callsOf('save_server_order')[0].ids).toEqual(['w', 'd', 'l', 'c', 'm']);
  });

  it('a drop on its own group head changes no folder but saves the order', async () => {
    setup();
    drag(rowOf('db'), headOf('Prod'));
    await waitFor(() => expect(fakeHost.callsOf('save_server_order')).toHaveLength(1));
    expect(fakeHost.callsOf('save_server')).toEqual([]);
  });

  it('moves within the ungrouped part but never into a group', async () => {
    setup();
    drag(rowOf('webserver'), rowOf('mail'));
    await waitFor(() => expect(fakeHost.callsOf('save_server_order')).toHaveLength(1));
    expect(useAppStore.getState().servers.map((s) => s.id)).toEqual(['d', 'l', 'c', 'm', 'w']);
    expect(useAppStore.getState().tabs).toEqual([]);
    drag(rowOf('webserver'), rowOf('cache'));
    await waitFor(() => expect(fakeHost.callsOf('save_server_order')).toHaveLength(2));
    expect(useAppStore.getState().servers.map((s) => s.id)).toEqual(['d', 'l', 'c', 'm', 'w']);
  });

  it('rows cannot be dragged while searching', async () => {
    setup();
    fireEvent.change(search(), { target: { value: 'e' } });
    drag(rowOf('webserver'), rowOf('site'));
    expect(useAppStore.getState().servers.map((x) => x.id)).toEqual(['w', 'd', 'l', 'c', 'm']);
    expect(fakeHost.callsOf('save_server_order')).toEqual([]);
  });
});

describe('menus and groups', () => {
  it('the empty-space menu makes a new group from the inline input', async () => {
    setup();
    fireEvent.contextMenu(document.querySelector('.server-list')!, { clientX: 50, clientY: 50 });
    await userEvent.click(screen.getByText(en('folder.new'), { selector: '[role=menuitem]' }));
    expect(document.querySelector('.tab-menu')).toBeNull();
    await userEvent.type(screen.getByPlaceholderText(en('folder.namePlaceholder')), '  Staging {Enter}');
    await waitFor(() => expect(fakeHost.callsOf('save_folders')).toEqual([{ folders: ['Prod', 'Empty', 'Staging'] }]));
  });

  it('Escape cancels a rename; Enter commits it', async () => {
    setup();
    const openRename = async () => {
      fireEvent.contextMenu(screen.getByText('Prod').closest('.group-head')!, { clientX: 5, clientY: 5 });
      await userEvent.click(screen.getByText(en('folder.rename'), { selector: '[role=menuitem]' }));
    };
    await openRename();
    await userEvent.type(screen.getByDisplayValue('Prod'), 'X{Escape}');
    expect(fakeHost.callsOf('save_folders')).toEqual([]);
    await openRename();
    await userEvent.clear(screen.getByDisplayValue('Prod'));
    await userEvent.type(document.querySelector('.group-rename')!, 'Live{Enter}');
    await waitFor(() => expect(fakeHost.callsOf('save_folders')).toEqual([{ folders: ['Live', 'Empty'] }]));
    expect(useAppStore.getState().servers.find((s) => s.id === 'd')!.folder).toBe('Live');
  });

  it('the entry menu pins and takes an entry out of its group; a click elsewhere closes it', async () => {
    setup();
    useAppStore.setState({ config: { version: 1, settings: {} as never, folders: [], servers: [] } });
    const menuOn = (name: string) =>
      fireEvent.contextMenu(screen.getByText(name).closest('.srow')!, { clientX: 5, clientY: 5 });
    menuOn('db');
    expect(screen.getAllByText(/./, { selector: '[role=menuitem]' }).map((m) => m.textContent)).toEqual(
      [
        'sidebar.connect',
        'sidebar.files',
        'tab.pin',
        'sidebar.editServer',
        'folder.removeFrom',
        'sidebar.deleteServer',
      ].map((k) => en(k)),
    );
    await userEvent.click(screen.getByText(en('folder.removeFrom'), { selector: '[role=menuitem]' }));
    await waitFor(() => expect(fakeHost.callsOf('save_server')[0].server).toMatchObject({ id: 'd', folder: null }));
    menuOn('site');
    await userEvent.click(screen.getByText(en('tab.pin'), { selector: '[role=menuitem]' }));
    expect(useAppStore.getState().settings!.pinnedServers).toEqual(['l']);
    expect(screen.getByTitle(en('tab.pinned'))).toBeTruthy();
    menuOn('site');
    await userEvent.click(document.querySelector('.tui-head')!);
    expect(document.querySelector('.tab-menu')).toBeNull();
  });

  it('import reloads and reports the count, or shows the error text', async () => {
    setup();
    fakeHost.reply('import_ssh_config', 3).reply('load_config', { version: 1, settings: {}, folders: [], servers: [] });
    await userEvent.click(screen.getByTitle(en('ssh.import')));
    await waitFor(() =>
      expect(fakeHost.callsOf('plugin:dialog|message')).toEqual([{ message: en('ssh.imported', { n: 3 }) }]),
    );
    expect(fakeHost.calls.map((c) => c.cmd)).toEqual(['import_ssh_config', 'load_config', 'plugin:dialog|message']);
    fakeHost.fail('import_ssh_config', 'no home dir');
    await userEvent.click(screen.getByTitle(en('ssh.import')));
    await waitFor(() => expect(fakeHost.callsOf('plugin:dialog|message')[1]).toEqual({ message: 'no home dir' }));
  });
});

it('the width handle follows the pointer within 180..460', () => {
  setup();
  const handle = document.querySelector('.sidebar-resize')!;
  fireEvent.pointerDown(handle, { button: 0, buttons: 1, clientX: 250 });
  fireEvent.pointerMove(handle, { buttons: 1, clientX: 100 });
  expect(useAppStore.getState().sidebarWidth).toBe(180);
  fireEvent.pointerMove(handle, { buttons: 1, clientX: 900 });
  expect(useAppStore.getState().sidebarWidth).toBe(460);
  fireEvent.pointerMove(handle, { buttons: 0, clientX: 300 });
  expect(useAppStore.getState().sidebarWidth).toBe(460);
});

describe('SidebarHost', () => {
  it('with auto-hide shows the rail, and the column over it while the pointer is there', async () => {
    useAppStore.setState({ locale: 'en', servers: SERVERS, autoHide: true, sidebarMode: 'full' });
    render(<SidebarHost />);
    expect(document.querySelector('.rail')).not.toBeNull();
    expect(document.querySelector('.sidebar')).toBeNull();
    fireEvent.mouseEnter(document.querySelector('.rail')!.parentElement!);
    expect(document.querySelector('.sidebar.overlay')).not.toBeNull();
    fireEvent.mouseLeave(document.querySelector('.sidebar-host')!);
    expect(document.querySelector('.sidebar')).toBeNull();
  });

  it('without auto-hide follows the mode; the rail opens entries like the list', async () => {
    useAppStore.setState({ locale: 'en', servers: SERVERS, autoHide: false, sidebarMode: 'rail' });
    render(<SidebarHost />);
    fakeHost.reply('has_secret', false);
    await userEvent.click(screen.getByTitle('webserver'));
    await waitFor(() => expect(useAppStore.getState().passwordPrompt?.id).toBe('w'));
    await userEvent.click(screen.getByTitle('site'));
    expect(lastTab()).toMatchObject({ kind: 'local', launchCwd: '/home/me/web/site' });
    act(() => useAppStore.getState().setSidebarMode('full'));
    expect(document.querySelector('.sidebar')).not.toBeNull();
  });
});
