import {
  PaneConnection,
  buildLocalParams,
  buildSshParams,
  hostKeyCandidates,
  parseHostKeyChanged,
  retryDelay,
  type ConnectionDeps,
  type PaneLike,
  type ServerLike,
} from './connection';

const web: ServerLike = {
  id: 's1',
  kind: 'ssh',
  host: 'web.lan',
  port: 22,
  user: 'me',
  auth: 'key',
  keyRef: '',
  term: 'xterm-256color',
  startup: '',
  applyMorvPreset: true,
  jump: 'j1',
};
const jump: ServerLike = { ...web, id: 'j1', host: 'bastion', port: 2222, jump: 'j2' };
const jump2: ServerLike = { ...web, id: 'j2', host: 'edge', port: 22, jump: 'j1' };
const servers = [web, jump, jump2];
const find = (id: string) => servers.find((s) => s.id === id);

describe('connect arguments', () => {
  it('ssh: empty password, key and jump are left out, empty startup is null', () => {
    const p = buildSshParams({ ...web, jump: null }, { id: 'pane-1', kind: 'ssh', serverId: 's1' }, 80, 24);
    expect(JSON.stringify(p)).toBe(
      '{"host":"web.lan","port":22,"user":"me","auth":"key","serverId":"s1","term":"xterm-256color","cols":80,"rows":24,"startup":null,"applyMorvPreset":true}',
    );
  });

  it('ssh: every optional key present in the declared order', () => {
    const p = buildSshParams(
      { ...web, keyRef: '/k/id', startup: 'tmux' },
      { id: 'p', kind: 'ssh', password: 'pw' },
      100,
      30,
    );
    expect(Object.keys(p)).toEqual([
      'host',
      'port',
      'user',
      'auth',
      'serverId',
      'password',
      'keyPath',
      'term',
      'cols',
      'rows',
      'startup',
      'applyMorvPreset',
      'jumpServerId',
    ]);
    expect(p).toMatchObject({ password: 'pw', keyPath: '/k/id', startup: 'tmux', jumpServerId: 'j1' });
  });

  it.each([
    { name: 'nothing given', pane: {}, shell: '', want: { shell: null, cwd: null, cols: 80, rows: 24, startup: null } },
    {
      name: 'empty texts stay empty',
      pane: { launchCwd: '', launchStartup: '' },
      shell: 'zsh',
      want: { shell: 'zsh', cwd: '', cols: 80, rows: 24, startup: '' },
    },
    {
      name: 'folder and startup',
      pane: { launchCwd: '/srv', launchStartup: 'ls' },
      shell: null,
      want: { shell: null, cwd: '/srv', cols: 80, rows: 24, startup: 'ls' },
    },
  ])('local: $name', ({ pane, shell, want }) => {
    expect(buildLocalParams({ id: 'p', kind: 'local', ...pane }, shell, 80, 24)).toEqual(want);
  });
});

describe('retryDelay', () => {
  it.each([
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [4, 15000],
    [5, 15000],
    [39, 15000],
  ])('after failure %i waits %i ms', (n, ms) => expect(retryDelay(n)).toBe(ms));
});

describe('host-key recognition', () => {
  const own = hostKeyCandidates(web, find);
  it('follows the jump chain once, even around a loop', () => {
    expect(own).toEqual([
      { host: 'web.lan', port: 22 },
      { host: 'bastion', port: 2222 },
      { host: 'edge', port: 22 },
    ]);
  });
  it.each([
    { name: 'own host', text: 'HOST_KEY_CHANGED:web.lan:22', want: { host: 'web.lan', port: 22 } },
    { name: 'jump host', text: 'HOST_KEY_CHANGED:bastion:2222', want: { host: 'bastion', port: 2222 } },
    { name: 'another host', text: 'HOST_KEY_CHANGED:evil.example:22', want: null },
    { name: 'own host, other port', text: 'HOST_KEY_CHANGED:web.lan:2200', want: null },
    { name: 'inside a server message', text: 'connect failed: banner HOST_KEY_CHANGED:web.lan:22', want: null },
    { name: 'with a tail', text: 'HOST_KEY_CHANGED:web.lan:22 please', want: null },
    { name: 'IPv6 host', text: 'HOST_KEY_CHANGED:::1:22', want: null },
  ])('$name', ({ text, want }) => expect(parseHostKeyChanged(text, own)).toEqual(want));
});

interface Call {
  resolve(id: string): void;
  reject(err: unknown): void;
  params: Record<string, unknown>;
}

function harness(opts: { pane?: Partial<PaneLike>; autoReconnect?: boolean; confirm?: boolean } = {}) {
  let pane: PaneLike | null = { id: 'pane-1', kind: 'ssh', serverId: 's1', status: 'connecting', ...opts.pane };
  const calls: Call[] = [];
  const log: string[] = [];
  const dataHandlers = new Map<string, (b: Uint8Array, taken: () => void) => void>();
  const closedHandlers = new Map<string, (r: string) => void>();
  const written: string[] = [];
  const patches: Record<string, unknown>[] = [];
  const pills: (number | null)[] = [];
  const connectFn = (params: Record<string, unknown>) =>
    new Promise<string>((resolve, reject) => calls.push({ resolve, reject, params }));
  const deps: ConnectionDeps = {
    api: {
      sshConnect: connectFn,
      localConnect: connectFn,
      sshDisconnect: async (id) => void log.push(`disconnect ${id}`),
      forgetHostKey: async (h, p) => void log.push(`forget ${h}:${p}`),
    },
    routing: {
      onSessionData: (id, h) => dataHandlers.set(id, h),
      onSessionClosed: (id, h) => closedHandlers.set(id, h),
      dropSession: (id) => {
        log.push(`drop ${id}`);
        dataHandlers.delete(id);
        closedHandlers.delete(id);
      },
    },
    pane: () => pane,
    findServer: find,
    defaultShell: () => '',
    autoReconnect: () => opts.autoReconnect,
    setPane: (p) => {
      patches.push(p);
      if (pane) pane = { ...pane, ...p };
    },
    closePane: () => {
      log.push('closePane');
      pane = null;
    },
    fit: () => ({ cols: 80, rows: 24 }),
    write: (t) => written.push(t),
    output: (b) => written.push(new TextDecoder().decode(b)),
    focus: () => log.push('focus'),
    setRetryPill: (n) => pills.push(n),
    confirm: async (m) => {
      log.push(`confirm ${m}`);
      return opts.confirm ?? false;
    },
    t: (k, v) => (v ? `${k} ${JSON.stringify(v)}` : k),
  };
  const conn = new PaneConnection(deps);
  const flush = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return { conn, calls, log, written, patches, pills, dataHandlers, closedHandlers, flush, pane: () => pane };
}

describe('PaneConnection', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('registers the session in the reply step and routes its output', async () => {
    const h = harness();
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    expect(h.conn.sessionId).toBe('sid-1');
    expect(h.patches).toEqual([{ sessionId: 'sid-1', status: 'connected', cols: 80, rows: 24 }]);
    h.dataHandlers.get('sid-1')!(new TextEncoder().encode('hello'), () => {});
    expect(h.written).toEqual(['hello']);
  });

  it.each(['eof', 'disconnected'])('%s closes the pane', async (reason) => {
    const h = harness({ autoReconnect: true });
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    h.closedHandlers.get('sid-1')!(reason);
    expect(h.log).toContain('closePane');
    expect(h.calls.length).toBe(1);
  });

  it('closed with auto-reconnect off shows the ended pane', async () => {
    const h = harness({ autoReconnect: false });
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    h.closedHandlers.get('sid-1')!('closed');
    expect(h.pane()!.status).toBe('closed');
    expect(h.calls.length).toBe(1);
  });

  it('retry series: at once, then 2, 4, 8, 15 s; stops after 40 with the last error', async () => {
    const h = harness();
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    h.closedHandlers.get('sid-1')!('closed');
    expect(h.log).toEqual(['drop sid-1', 'disconnect sid-1']);
    const gaps: number[] = [];
    for (let attempt = 1; attempt <= 40; attempt++) {
      expect(h.calls.length).toBe(attempt + 1);
      h.calls[attempt].reject(`connect failed: refused ${attempt}`);
      await h.flush();
      if (attempt === 40) break;
      let waited = 0;
      while (h.calls.length === attempt + 1) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      gaps.push(waited);
    }
    expect(gaps.slice(0, 5)).toEqual([2000, 4000, 8000, 15000, 15000]);
    expect(h.pills.filter((p) => p !== null).length).toBe(40);
    expect(h.pills.at(-1)).toBeNull();
    expect(h.pane()!).toMatchObject({ status: 'error', error: 'connect failed: refused 40' });
    expect(h.written.filter((w) => w.includes('\x1b[31m'))).toEqual([
      '\r\n\x1b[31mterm.connectionFailed {"err":"connect failed: refused 40"}\x1b[0m\r\n',
    ]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.calls.length).toBe(41);
  });

  it('a changed host key stops the series and asks; confirming forgets and reconnects', async () => {
    const h = harness({ confirm: true });
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    h.closedHandlers.get('sid-1')!('closed');
    h.calls[1].reject('HOST_KEY_CHANGED:bastion:2222');
    await h.flush();
    expect(h.log).toContain('confirm hostkey.confirm {"host":"bastion"}');
    expect(h.log).toContain('forget bastion:2222');
    expect(h.written).toContain('\r\n\x1b[31mhostkey.warn\x1b[0m\r\n');
    expect(h.calls.length).toBe(3);
    h.calls[2].resolve('sid-2');
    await h.flush();
    expect(h.pane()!.status).toBe('connected');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.calls.length).toBe(3);
  });

  it('declining leaves the pane in error with "host key changed"', async () => {
    const h = harness({ confirm: false });
    h.conn.start();
    h.calls[0].reject('HOST_KEY_CHANGED:web.lan:22');
    await h.flush();
    expect(h.pane()!).toMatchObject({ status: 'error', error: 'host key changed' });
    expect(h.log.some((l) => l.startsWith('forget'))).toBe(false);
  });

  it('a marker inside a server message is an ordinary failure that the series retries', async () => {
    const h = harness();
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    h.closedHandlers.get('sid-1')!('closed');
    h.calls[1].reject('connect failed: server said HOST_KEY_CHANGED:web.lan:22');
    await h.flush();
    expect(h.log.some((l) => l.startsWith('confirm'))).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.calls.length).toBe(3);
  });

  it('a deleted server fails with the standard text of the error', async () => {
    const h = harness({ pane: { serverId: 'gone' } });
    h.conn.start();
    await h.flush();
    expect(h.pane()!.error).toBe('Error: server profile not found');
  });

  it('a reply that arrives after the pane is gone is disconnected at once', async () => {
    const h = harness();
    h.conn.start();
    h.conn.dispose();
    h.calls[0].resolve('late');
    await h.flush();
    expect(h.log).toEqual(['drop late', 'disconnect late']);
    expect(h.patches).toEqual([]);
    expect(h.dataHandlers.size).toBe(0);
  });

  it('a reconnect while an attempt is in flight opens no second session', async () => {
    const h = harness();
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    h.closedHandlers.get('sid-1')!('closed');
    expect(h.calls.length).toBe(2);
    h.conn.cancelSeries();
    await h.conn.reconnectNow();
    await h.conn.reconnectNow();
    expect(h.calls.length).toBe(2);
    h.calls[1].resolve('sid-2');
    await h.flush();
    expect(h.conn.sessionId).toBe('sid-2');
    expect(h.pane()!.status).toBe('connected');
  });

  it('a cancelled series still shows the failure of its running attempt', async () => {
    const h = harness();
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    h.closedHandlers.get('sid-1')!('closed');
    h.conn.cancelSeries();
    h.calls[1].reject('connect timed out (15s)');
    await h.flush();
    expect(h.pane()!).toMatchObject({ status: 'error', error: 'connect timed out (15s)' });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.calls.length).toBe(2);
  });

  it('the manual reconnect leaves the old session first and focuses on success', async () => {
    const h = harness({ pane: { kind: 'local', serverId: undefined } });
    h.conn.start();
    h.calls[0].resolve('sid-1');
    await h.flush();
    const done = h.conn.reconnectNow();
    expect(h.log).toEqual(['drop sid-1', 'disconnect sid-1']);
    expect(h.written.at(-1)).toBe('\r\n\x1b[90m[term.reconnecting]\x1b[0m\r\n');
    h.calls[1].resolve('sid-2');
    await done;
    expect(h.log.at(-1)).toBe('focus');
    // the old session's close never reaches the pane
    expect(h.closedHandlers.has('sid-1')).toBe(false);
  });
});
