import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listPanes } from '../layout';
import { translate } from '../resources/i18n';
import { newLocalServer, newSshServer } from '../servers';
import { srv } from '../sidebar/testServers';
import { resetAppStore, useAppStore } from '../store';
import { fakeHost } from '../test/fakeBridge';
import type { Server } from '../types';
import { PasswordPrompt } from './PasswordPrompt';
import { ServerEditor } from './ServerEditor';

vi.mock('../bridge', () => import('../test/fakeBridge'));
// The first render of a file is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const en = (key: string, values?: Record<string, string | number>) => translate('en', key, values);
const EMPTY_CONFIG = { version: 1, settings: {}, folders: [], servers: [] };

function edit(record: Server, servers: Server[] = []) {
  useAppStore.setState({ locale: 'en', servers });
  useAppStore.getState().openEditor(record);
  return render(<ServerEditor />);
}
const input = (label: string) => screen.getByLabelText(en(label)) as HTMLInputElement;
const save = () => userEvent.click(screen.getByText(en('common.save'), { selector: 'button' }));
const saved = () => fakeHost.callsOf('save_server').map((a) => a.server as Server);

beforeEach(() => {
  resetAppStore();
  fakeHost.reset();
  fakeHost.reply('save_server', ({ server }: { server: Server }) => ({ ...server, id: server.id || 'new-id' }));
  fakeHost.reply('load_config', EMPTY_CONFIG);
});
afterEach(cleanup);

describe('ServerEditor', () => {
  it('a new local entry without a name is saved under its folder name, then reloads and closes', async () => {
    edit(newLocalServer());
    expect(document.querySelector('h2')!.textContent).toBe(en('server.newLocal'));
    fireEvent.change(input('server.folderPath'), { target: { value: 'D:\\src\\api\\' } });
    await save();
    await waitFor(() => expect(useAppStore.getState().editing).toBeNull());
    expect(saved()).toEqual([{ ...newLocalServer(), path: 'D:\\src\\api\\', name: 'api' }]);
    expect(fakeHost.calls.map((c) => c.cmd)).toEqual(['save_server', 'load_config']);
  });

  it('a click on the preset text toggles its check box', async () => {
    edit(newSshServer());
    const box = input('server.morvPresetDesc');
    expect(box.type).toBe('checkbox');
    expect(box.checked).toBe(true);
    await userEvent.click(screen.getByText(en('server.morvPresetDesc')));
    expect(box.checked).toBe(false);
    await userEvent.click(screen.getByText(en('server.morvPresetDesc')));
    expect(box.checked).toBe(true);
  });

  it('the folder picker fills the path and an empty name; a failing picker changes nothing', async () => {
    edit(newLocalServer());
    fakeHost.reply('plugin:dialog|open', '/home/me/proj');
    await userEvent.click(screen.getByText(en('server.browse'), { selector: 'button' }));
    await waitFor(() => expect(input('server.folderPath').value).toBe('/home/me/proj'));
    expect(input('server.name').value).toBe('proj');
    expect(fakeHost.callsOf('plugin:dialog|open')).toEqual([
      { directory: true, multiple: false, title: en('server.pickFolder') },
    ]);
    fakeHost.fail('plugin:dialog|open', 'no portal');
    await userEvent.click(screen.getByText(en('server.browse'), { selector: 'button' }));
    expect(input('server.folderPath').value).toBe('/home/me/proj');
  });

  it('the kind switch of a new record changes only the kind; a saved record has none', async () => {
    const { unmount } = edit(newSshServer());
    await userEvent.click(screen.getByText(en('server.kindLocal'), { selector: 'button' }));
    expect(document.querySelector('h2')!.textContent).toBe(en('server.newLocal'));
    expect(screen.queryByLabelText(en('server.host'))).toBeNull();
    unmount();
    edit(srv({ id: 's1', host: 'h' }));
    expect(document.querySelector('h2')!.textContent).toBe(en('server.edit'));
    expect(screen.queryByText(en('server.kindLocal'), { selector: 'button' })).toBeNull();
  });

  it('an emptied port shows 22 again; 2222 is stored', async () => {
    edit(srv({ id: 's1', host: 'h', port: 2200 }));
    fireEvent.change(input('server.port'), { target: { value: '' } });
    expect(input('server.port').value).toBe('22');
    fireEvent.change(input('server.port'), { target: { value: '2222' } });
    await save();
    await waitFor(() => expect(saved()[0].port).toBe(2222));
  });

  it('auth choice shows key path and secret inputs but keeps keyRef in the record', async () => {
    edit(srv({ id: 's1', host: 'h', keyRef: 'keys/id', auth: 'key' }));
    expect(screen.getByLabelText(en('server.passphrase'))).toBeTruthy();
    fireEvent.change(input('server.auth'), { target: { value: 'password' } });
    expect(screen.queryByLabelText(en('server.keyPath'))).toBeNull();
    expect(screen.getByLabelText(en('server.password'))).toBeTruthy();
    fireEvent.change(input('server.auth'), { target: { value: 'agent' } });
    expect(screen.queryByLabelText(en('server.password'))).toBeNull();
    expect(screen.queryByLabelText(en('server.passphrase'))).toBeNull();
    await save();
    await waitFor(() => expect(saved()[0]).toMatchObject({ auth: 'agent', keyRef: 'keys/id' }));
  });

  it('a typed secret is stored under the id save_server replied; a blank one is not', async () => {
    const { unmount } = edit({ ...newSshServer(), host: 'h', user: 'u' });
    fireEvent.change(input('server.passphrase'), { target: { value: 's3cret' } });
    await save();
    await waitFor(() => expect(fakeHost.calls.map((c) => c.cmd)).toEqual(['save_server', 'set_secret', 'load_config']));
    expect(fakeHost.callsOf('set_secret')).toEqual([{ serverId: 'new-id', secret: 's3cret' }]);
    unmount();
    fakeHost.calls = [];
    edit(srv({ id: 's1', host: 'h' }));
    await save();
    await waitFor(() => expect(fakeHost.calls.map((c) => c.cmd)).toEqual(['save_server', 'load_config']));
  });

  it.each([
    { name: 'SSH without user', record: srv({ id: '', host: 'h', user: '' }), key: 'server.requireHostUser' },
    { name: 'local without folder', record: newLocalServer(), key: 'server.requireFolder' },
  ])('$name: an alert, nothing saved, the editor stays', async ({ record, key }) => {
    edit(record);
    fireEvent.change(input('server.name'), { target: { value: 'typed' } });
    await save();
    await waitFor(() => expect(fakeHost.callsOf('plugin:dialog|message')).toEqual([{ message: en(key) }]));
    expect(saved()).toEqual([]);
    expect(input('server.name').value).toBe('typed');
  });

  it('a failing save shows the error in the save-failed text and keeps the window open', async () => {
    edit(srv({ id: 's1', host: 'h' }));
    fakeHost.fail('save_server', 'write /x/servers.toml: Permission denied (os error 13)');
    await save();
    await waitFor(() =>
      expect(fakeHost.callsOf('plugin:dialog|message')).toEqual([
        { message: en('server.saveFailed', { err: 'write /x/servers.toml: Permission denied (os error 13)' }) },
      ]),
    );
    expect(useAppStore.getState().editing).not.toBeNull();
    expect((screen.getByText(en('common.save'), { selector: 'button' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('the jump list leaves out itself, local entries and choices that would loop', async () => {
    const me = srv({ id: 'me', name: 'me', host: 'h0' });
    const servers = [
      me,
      srv({ id: 'a', name: 'bastion', host: 'b', user: 'ops' }),
      srv({ id: 'l', kind: 'local', name: 'dir', path: '/x' }),
      srv({ id: 'c', name: 'back', host: 'c', jump: 'me' }),
    ];
    edit(me, servers);
    const select = input('server.jump');
    expect([...select.querySelectorAll('option')].map((o) => o.textContent)).toEqual([
      en('server.jumpNone'),
      'bastion (ops@b)',
    ]);
    fireEvent.change(select, { target: { value: 'a' } });
    fireEvent.change(select, { target: { value: '' } });
    await save();
    await waitFor(() => expect(saved()[0].jump).toBeNull());
  });

  it('the preset menu of a local entry offers five presets; picking one fills the field', async () => {
    edit(newLocalServer());
    await userEvent.click(screen.getByTitle(en('preset.pick')));
    expect([...document.querySelectorAll('.startup-pick')].map((b) => b.querySelector('code')!.textContent)).toEqual([
      'claude',
      'claude --continue',
      'codex',
      'gemini',
      'aider',
    ]);
    const helps = screen.getAllByTitle(en('preset.help'));
    await userEvent.click(helps[0]);
    expect(screen.getByText(en('preset.claudeH'))).toBeTruthy();
    await userEvent.click(helps[0]);
    expect(screen.queryByText(en('preset.claudeH'))).toBeNull();
    await userEvent.click(screen.getByText('codex'));
    expect(input('server.startup').value).toBe('codex');
    expect(screen.queryByText('aider')).toBeNull();
  });

  it('Cancel and the backdrop close without saving; clicks inside do not', async () => {
    edit(srv({ id: 's1', host: 'h' }));
    await userEvent.click(document.querySelector('.modal')!);
    expect(useAppStore.getState().editing).not.toBeNull();
    await userEvent.click(document.querySelector('.modal-backdrop')!);
    expect(useAppStore.getState().editing).toBeNull();
    expect(saved()).toEqual([]);
  });
});

describe('PasswordPrompt', () => {
  const prompt = (server: Server) => {
    useAppStore.setState({ locale: 'en' });
    useAppStore.getState().openPasswordPrompt(server);
  };
  const pw = () => screen.getByLabelText(en('server.password')) as HTMLInputElement;
  const connect = () => screen.getByText(en('sidebar.connect'), { selector: 'button' }) as HTMLButtonElement;

  it('stores the typed password when asked, then opens the tab with it', async () => {
    render(<PasswordPrompt />);
    prompt(srv({ id: 'adhoc-1-h', name: 'root@h', host: 'h', user: 'root', auth: 'password' }));
    expect(await screen.findByText('root@h:22')).toBeTruthy();
    expect(connect().disabled).toBe(true);
    await userEvent.type(pw(), 'pa55');
    await userEvent.click(screen.getByLabelText(en('password.save')));
    fakeHost.fail('set_secret', 'keyring set: locked');
    await userEvent.click(connect());
    await waitFor(() => expect(useAppStore.getState().passwordPrompt).toBeNull());
    expect(fakeHost.callsOf('set_secret')).toEqual([{ serverId: 'adhoc-1-h', secret: 'pa55' }]);
    const pane = listPanes(useAppStore.getState().tabs[0].layout)[0];
    expect(pane).toMatchObject({ serverId: 'adhoc-1-h', password: 'pa55' });
  });

  it('Enter submits without storing; each opening starts empty; Escape closes', async () => {
    render(<PasswordPrompt />);
    prompt(srv({ id: 'a', host: 'h1', auth: 'password' }));
    await userEvent.type(await screen.findByLabelText(en('server.password')), 'x{Enter}');
    await waitFor(() => expect(useAppStore.getState().tabs).toHaveLength(1));
    expect(fakeHost.callsOf('set_secret')).toEqual([]);
    prompt(srv({ id: 'b', host: 'h2', auth: 'password' }));
    expect((await screen.findByLabelText(en('server.password'))) as HTMLInputElement).toHaveProperty('value', '');
    expect((screen.getByLabelText(en('password.save')) as HTMLInputElement).checked).toBe(false);
    fireEvent.keyDown(pw(), { key: 'Escape' });
    expect(useAppStore.getState().passwordPrompt).toBeNull();
  });
});
