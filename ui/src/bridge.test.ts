import * as bridge from './bridge';

// A host object like the one the page gets injected.
function installHost(replies: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<number, { event: string; handler: (p: unknown) => void }>();
  let next = 0;
  window.__morvalen = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const r = replies[cmd];
      return r ? r(args) : null;
    },
    listen: (event, handler) => {
      listeners.set(++next, { event, handler });
      return next;
    },
    unlisten: (id) => void listeners.delete(id),
  };
  const emit = (event: string, payload: unknown) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
  };
  return { calls, listeners, emit };
}

afterEach(() => {
  delete window.__morvalen;
});

describe('bridge', () => {
  it('tells the host the taken output once per task, summed per session', async () => {
    installHost();
    const sent: Record<string, number>[] = [];
    window.__morvalen!.ack = (counts) => void sent.push(counts);
    bridge.ackOutput('a', 10);
    bridge.ackOutput('b', 3);
    bridge.ackOutput('a', 5);
    bridge.ackOutput('a', 0);
    expect(sent).toEqual([]);
    await Promise.resolve();
    expect(sent).toEqual([{ a: 15, b: 3 }]);
    bridge.ackOutput('b', 1);
    await Promise.resolve();
    expect(sent).toEqual([{ a: 15, b: 3 }, { b: 1 }]);
  });

  it('leaves out undefined keys, keeps null, and passes the error text unchanged', async () => {
    const host = installHost({
      boom: () => Promise.reject('parse /x: invalid type'),
      err: () => Promise.reject(new Error('Command err not found')),
    });
    await bridge.invoke('cmd', { a: undefined, b: null, c: 1 });
    expect(host.calls[0].args).toEqual({ b: null, c: 1 });
    expect(Object.keys(host.calls[0].args)).toEqual(['b', 'c']);
    await expect(bridge.invoke('boom')).rejects.toBe('parse /x: invalid type');
    await expect(bridge.invoke('err')).rejects.toBe('Command err not found');
  });

  it('rejects with a text when there is no host', async () => {
    await expect(bridge.invoke('load_config')).rejects.toBe('host bridge unavailable');
    await expect(bridge.listen('ssh-data', () => {})).rejects.toBe('host bridge unavailable');
  });

  it.each([
    { name: 'open: one path', call: () => bridge.openDialog(), reply: '/a', want: '/a' },
    {
      name: 'open: several',
      call: () => bridge.openDialog({ multiple: true }),
      reply: ['/a', '/b'],
      want: ['/a', '/b'],
    },
    { name: 'open: cancelled', call: () => bridge.openDialog(), reply: null, want: null },
    { name: 'save: cancelled', call: () => bridge.saveDialog(), reply: null, want: null },
    { name: 'confirm: OK', call: () => bridge.confirm('sure?'), reply: true, want: true },
    { name: 'clipboard: empty', call: () => bridge.readClipboardText(), reply: null, want: null },
  ])('checks the reply of $name', async ({ call, reply, want }) => {
    installHost(
      Object.fromEntries(
        ['plugin:dialog|open', 'plugin:dialog|save', 'plugin:dialog|confirm', 'plugin:clipboard|read_text'].map((c) => [
          c,
          () => reply,
        ]),
      ),
    );
    await expect(call()).resolves.toEqual(want);
  });

  it.each([
    { name: 'open', call: () => bridge.openDialog(), cmd: 'plugin:dialog|open', reply: 3 },
    { name: 'open list', call: () => bridge.openDialog(), cmd: 'plugin:dialog|open', reply: ['/a', 1] },
    { name: 'confirm', call: () => bridge.confirm('x'), cmd: 'plugin:dialog|confirm', reply: 'Ok' },
    { name: 'clipboard', call: () => bridge.readClipboardText(), cmd: 'plugin:clipboard|read_text', reply: {} },
  ])('rejects an ill-typed reply of $name', async ({ call, cmd, reply }) => {
    installHost({ [cmd]: () => reply });
    await expect(call()).rejects.toMatch(/^unexpected reply from plugin:/);
  });

  it('sends the plugin arguments of the host contract', async () => {
    const host = installHost({ 'plugin:dialog|confirm': () => false });
    await bridge.confirm('Delete?', { kind: 'warning' });
    await bridge.message('Done', { title: 'T' });
    await bridge.openPath('/tmp');
    await bridge.writeClipboardText('x');
    await bridge.setWindowTitle('web — Morvalen');
    expect(host.calls).toEqual([
      { cmd: 'plugin:dialog|confirm', args: { message: 'Delete?', kind: 'warning' } },
      { cmd: 'plugin:dialog|message', args: { message: 'Done', title: 'T' } },
      { cmd: 'plugin:opener|open_path', args: { path: '/tmp' } },
      { cmd: 'plugin:clipboard|write_text', args: { text: 'x' } },
      { cmd: 'plugin:window|set_title', args: { title: 'web — Morvalen' } },
    ]);
  });

  it('routes typed session events, ignores malformed payloads, and unlistens', async () => {
    const host = installHost();
    const got: unknown[] = [];
    const stop = await bridge.onSshData((e) => got.push(e));
    await bridge.onSshClosed((e) => got.push(e));
    host.emit('ssh-data', { sessionId: 's', b64: 'QQ==' });
    host.emit('ssh-data', { sessionId: 5, b64: 'QQ==' });
    host.emit('ssh-data', null);
    host.emit('ssh-closed', { sessionId: 's', reason: 'eof' });
    expect(got).toEqual([
      { sessionId: 's', b64: 'QQ==' },
      { sessionId: 's', reason: 'eof' },
    ]);
    stop();
    host.emit('ssh-data', { sessionId: 's', b64: '' });
    expect(got.length).toBe(2);
  });

  it('reads a close reason it does not know as "closed"', async () => {
    const host = installHost();
    const got: string[] = [];
    await bridge.onSshClosed((e) => got.push(e.reason));
    for (const reason of ['eof', 'disconnected', 'closed', 'EOF', 7, undefined])
      host.emit('ssh-closed', { sessionId: 's', reason });
    expect(got).toEqual(['eof', 'disconnected', 'closed', 'closed', 'closed', 'closed']);
  });

  it('destroys the window after a close request unless the handler prevents it', async () => {
    const host = installHost();
    let prevent = true;
    let settle!: () => void;
    const done = () => new Promise<void>((r) => (settle = r));
    await bridge.onCloseRequested((e) => {
      if (prevent) e.preventDefault();
      queueMicrotask(() => settle());
    });
    let wait = done();
    host.emit('close-requested', null);
    await wait;
    await new Promise((r) => setTimeout(r, 0));
    expect(host.calls).toEqual([]);
    prevent = false;
    wait = done();
    host.emit('close-requested', null);
    await wait;
    await new Promise((r) => setTimeout(r, 0));
    expect(host.calls).toEqual([{ cmd: 'plugin:window|destroy', args: {} }]);
  });

  it('reports entering, leaving and the drop with its paths, and unlistens all three', async () => {
    const host = installHost();
    const got: bridge.DragDropEvent[] = [];
    const stop = await bridge.onDragDrop((e) => got.push(e));
    host.emit('drag-enter', { paths: [], position: { x: 1, y: 2 } });
    host.emit('drag-leave', null);
    host.emit('drag-enter', { paths: [], position: { x: 1, y: 2 } });
    host.emit('drag-drop', { paths: ['/a.png', 7, '/b b.jpg'], position: { x: 3, y: 4 } });
    expect(got).toEqual([
      { type: 'enter', paths: [], position: { x: 1, y: 2 } },
      { type: 'leave' },
      { type: 'enter', paths: [], position: { x: 1, y: 2 } },
      { type: 'drop', paths: ['/a.png', '/b b.jpg'], position: { x: 3, y: 4 } },
    ]);
    stop();
    expect(host.listeners.size).toBe(0);
  });
});
