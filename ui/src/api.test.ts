import { vi } from 'vitest';
vi.mock('./bridge', () => import('./test/fakeBridge'));
import { fakeHost } from './test/fakeBridge';
import {
  api,
  bytesToBase64,
  dropSession,
  onSessionClosed,
  onSessionData,
  resetSessionRouting,
  startSessionEvents,
  type Taken,
} from './api';

beforeEach(() => {
  fakeHost.reset();
  resetSessionRouting();
});

describe('api', () => {
  const params = { host: 'h', port: 22, user: 'u', auth: 'key', cols: 80, rows: 24 };
  const server = {
    id: '',
    kind: 'ssh',
    name: 'n',
    host: 'h',
    port: 22,
    user: 'u',
    auth: 'key',
    term: 'xterm-256color',
    applyMorvPreset: false,
    tags: [],
  };
  const settings = { theme: 't' } as never;

  it.each([
    { call: () => api.loadConfig(), cmd: 'load_config', args: {} },
    { call: () => api.saveServer(server), cmd: 'save_server', args: { server } },
    { call: () => api.deleteServer('a'), cmd: 'delete_server', args: { id: 'a' } },
    { call: () => api.saveServerOrder(['a', 'b']), cmd: 'save_server_order', args: { ids: ['a', 'b'] } },
    { call: () => api.saveFolders(['P']), cmd: 'save_folders', args: { folders: ['P'] } },
    { call: () => api.importSshConfig(), cmd: 'import_ssh_config', args: {} },
    { call: () => api.configPath(), cmd: 'config_path', args: {} },
    { call: () => api.saveSettings(settings), cmd: 'save_settings', args: { settings } },
    { call: () => api.usageToday(), cmd: 'usage_today', args: {} },
    { call: () => api.setSecret('a', 's'), cmd: 'set_secret', args: { serverId: 'a', secret: 's' } },
    { call: () => api.hasSecret('a'), cmd: 'has_secret', args: { serverId: 'a' } },
    { call: () => api.forgetHostKey('h', 2222), cmd: 'forget_host_key', args: { host: 'h', port: 2222 } },
    { call: () => api.takeInitialCwd(), cmd: 'take_initial_cwd', args: {} },
    { call: () => api.setContextMenu(true), cmd: 'set_context_menu', args: { enabled: true } },
    { call: () => api.contextMenuInstalled(), cmd: 'context_menu_installed', args: {} },
    { call: () => api.uploadClipboardImage('a'), cmd: 'upload_clipboard_image', args: { serverId: 'a' } },
    { call: () => api.uploadClipboardImage(), cmd: 'upload_clipboard_image', args: {} },
    {
      call: () => api.uploadImageBytes('QQ==', 'png', 'a'),
      cmd: 'upload_image_bytes',
      args: { serverId: 'a', b64: 'QQ==', ext: 'png' },
    },
    { call: () => api.uploadImageBytes('QQ==', 'png'), cmd: 'upload_image_bytes', args: { b64: 'QQ==', ext: 'png' } },
    {
      call: () => api.uploadLocalImage('/p.png', 'a'),
      cmd: 'upload_local_image',
      args: { serverId: 'a', path: '/p.png' },
    },
    { call: () => api.uploadLocalImage('/p.png'), cmd: 'upload_local_image', args: { path: '/p.png' } },
    { call: () => api.clearPasteImages('a'), cmd: 'clear_paste_images', args: { serverId: 'a' } },
    { call: () => api.clearPasteImages(), cmd: 'clear_paste_images', args: {} },
    {
      call: () => api.sshConnect({ ...params, startup: null }),
      cmd: 'ssh_connect',
      args: { params: { ...params, startup: null } },
    },
    {
      call: () => api.localConnect({ cols: 80, rows: 24, shell: null, cwd: '' }),
      cmd: 'local_connect',
      args: { params: { cols: 80, rows: 24, shell: null, cwd: '' } },
    },
    { call: () => api.sshSend('s', 'QQ=='), cmd: 'ssh_send', args: { sessionId: 's', b64: 'QQ==' } },
    { call: () => api.sshResize('s', 120, 40), cmd: 'ssh_resize', args: { sessionId: 's', cols: 120, rows: 40 } },
    { call: () => api.sshDisconnect('s'), cmd: 'ssh_disconnect', args: { sessionId: 's' } },
    { call: () => api.sftpConnect('a'), cmd: 'sftp_connect', args: { serverId: 'a' } },
    { call: () => api.sftpList('f', '/home'), cmd: 'sftp_list', args: { id: 'f', path: '/home' } },
    {
      call: () => api.sftpDownload('f', '/r', '/l'),
      cmd: 'sftp_download',
      args: { id: 'f', remote: '/r', local: '/l' },
    },
    { call: () => api.sftpUpload('f', '/l', '/r'), cmd: 'sftp_upload', args: { id: 'f', local: '/l', remote: '/r' } },
    { call: () => api.sftpMkdir('f', '/d'), cmd: 'sftp_mkdir', args: { id: 'f', path: '/d' } },
    { call: () => api.sftpRemove('f', '/d', true), cmd: 'sftp_remove', args: { id: 'f', path: '/d', isDir: true } },
    { call: () => api.sftpDisconnect('f'), cmd: 'sftp_disconnect', args: { id: 'f' } },
  ])('$cmd $args', async ({ call, cmd, args }) => {
    await call();
    expect(fakeHost.calls).toEqual([{ cmd, args }]);
  });

  it('has one method per command of the table', () => {
    expect(Object.keys(api).length).toBe(31);
  });

  it('passes replies and error texts through unchanged', async () => {
    fakeHost.reply('ssh_connect', 'sess-1').fail('has_secret', 'store unreachable');
    await expect(api.sshConnect(params)).resolves.toBe('sess-1');
    await expect(api.hasSecret('a')).rejects.toBe('store unreachable');
  });
});

describe('session routing', () => {
  const data = (sessionId: string, text: string) =>
    fakeHost.emit('ssh-data', { sessionId, b64: bytesToBase64(new TextEncoder().encode(text)) });
  const text = (chunks: Uint8Array[]) => chunks.map((c) => new TextDecoder().decode(c)).join('');

  it('subscribes once, even when called again while the first call waits', async () => {
    const a = startSessionEvents();
    const b = startSessionEvents();
    await Promise.all([a, b]);
    await startSessionEvents();
    expect(fakeHost.listenerCount('ssh-data')).toBe(1);
    expect(fakeHost.listenerCount('ssh-closed')).toBe(1);
  });

  it('holds output that arrives before the pane registers, then delivers in order', async () => {
    await startSessionEvents();
    data('s1', 'one ');
    data('s2', 'other');
    data('s1', 'two ');
    const got: Uint8Array[] = [];
    onSessionData('s1', (b) => got.push(b));
    expect(text(got)).toBe('one two ');
    data('s1', 'three');
    expect(text(got)).toBe('one two three');
    const other: Uint8Array[] = [];
    onSessionData('s2', (b) => other.push(b));
    expect(text(other)).toBe('other');
  });

  it('tells the host what was taken: held output at once, routed output once the handler says so', async () => {
    await startSessionEvents();
    data('s', 'held');
    expect(fakeHost.acked.get('s')).toBe(4);
    const taken: (() => void)[] = [];
    onSessionData('s', (_b, done) => taken.push(done));
    data('s', 'routed');
    expect(fakeHost.acked.get('s')).toBe(4);
    taken[1]();
    taken[1]();
    expect(fakeHost.acked.get('s')).toBe(10);
  });

  it('tells the host of parts of a chunk as they are taken, never more than the chunk', async () => {
    await startSessionEvents();
    const taken: Taken[] = [];
    onSessionData('s', (_b, done) => taken.push(done));
    data('s', 'abcdefgh');
    taken[0](3);
    expect(fakeHost.acked.get('s')).toBe(3);
    taken[0](10);
    expect(fakeHost.acked.get('s')).toBe(8);
    taken[0]();
    expect(fakeHost.acked.get('s')).toBe(8);
  });

  it('delivers an empty payload as an empty byte array', async () => {
    await startSessionEvents();
    const got: Uint8Array[] = [];
    onSessionData('s', (b) => got.push(b));
    fakeHost.emit('ssh-data', { sessionId: 's', b64: '' });
    expect(got).toEqual([new Uint8Array(0)]);
  });

  it('holds the end of a session that ended before its pane registered', async () => {
    await startSessionEvents();
    data('s', 'bye\r\n');
    fakeHost.emit('ssh-closed', { sessionId: 's', reason: 'eof' });
    const events: string[] = [];
    // the pane's order: store the id, data handler, then closed handler, in one turn
    onSessionData('s', (b) => events.push(`data:${text([b])}`));
    onSessionClosed('s', (r) => events.push(`closed:${r}`));
    events.push('registered');
    await Promise.resolve();
    expect(events).toEqual(['data:bye\r\n', 'registered', 'closed:eof']);
  });

  it('calls a registered end handler at once and forgets everything on dropSession', async () => {
    await startSessionEvents();
    const closed: string[] = [];
    onSessionClosed('s', (r) => closed.push(r));
    fakeHost.emit('ssh-closed', { sessionId: 's', reason: 'closed' });
    expect(closed).toEqual(['closed']);

    const got: Uint8Array[] = [];
    onSessionData('t', (b) => got.push(b));
    onSessionClosed('t', (r) => closed.push(r));
    dropSession('t');
    data('t', 'late');
    fakeHost.emit('ssh-closed', { sessionId: 't', reason: 'disconnected' });
    expect(got).toEqual([]);
    expect(closed).toEqual(['closed']);
  });

  it('holds nothing of what a dropped session sends until its end', async () => {
    await startSessionEvents();
    onSessionData('t', () => {});
    dropSession('t');
    data('t', 'late');
    fakeHost.emit('ssh-closed', { sessionId: 't', reason: 'eof' });
    expect(fakeHost.acked.get('t')).toBe(4);
    const got: string[] = [];
    onSessionData('t', (b) => got.push(text([b])));
    onSessionClosed('t', (r) => got.push(r));
    await Promise.resolve();
    expect(got).toEqual([]);
  });

  it("does not hold the end that answers the page's own disconnect", async () => {
    await startSessionEvents();
    fakeHost.emit('ssh-closed', { sessionId: 's', reason: 'disconnected' });
    const closed: string[] = [];
    onSessionClosed('s', (r) => closed.push(r));
    await Promise.resolve();
    expect(closed).toEqual([]);
  });

  it('drops a held end when the session is dropped before registering its end handler', async () => {
    await startSessionEvents();
    fakeHost.emit('ssh-closed', { sessionId: 's', reason: 'eof' });
    dropSession('s');
    const closed: string[] = [];
    onSessionClosed('s', (r) => closed.push(r));
    await Promise.resolve();
    expect(closed).toEqual([]);
  });

  it('rejects when a listener cannot be registered, and does not try again', async () => {
    fakeHost.failListen('ssh-closed', 'not allowed');
    await expect(startSessionEvents()).rejects.toBe('not allowed');
    await startSessionEvents();
    expect(fakeHost.listenerCount('ssh-data')).toBe(1);
  });
});
