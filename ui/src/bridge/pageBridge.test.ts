import { installPageBridge, type BridgeWindow } from './pageBridge';
import type { CallMessage, EventItem, HostApi, PageApi } from './protocol';

// A top window with the host's message handler, recording what the page posts.
function page(token = 'tok-1', automation = false) {
  const posted: Record<string, unknown>[] = [];
  const win: BridgeWindow & { top?: unknown; __morvalen?: PageApi; __morvalen_host?: HostApi } = {
    top: null,
    crypto: globalThis.crypto,
    webkit: { messageHandlers: { morvalen: { postMessage: (body: string) => void posted.push(JSON.parse(body)) } } },
  };
  win.top = win;
  const bridge = installPageBridge(win, { token, automation })!;
  const calls = () => posted.filter((m): m is Record<string, unknown> & CallMessage => 'cmd' in m);
  return { win, posted, calls, ...bridge };
}

const ok = (value: unknown) => JSON.stringify({ ok: true, value });
const settled = async (p: Promise<unknown>) => {
  let state = 'pending';
  p.then(
    () => (state = 'resolved'),
    () => (state = 'rejected'),
  );
  await new Promise((r) => setTimeout(r, 0));
  return state;
};

describe('page bridge', () => {
  it('names each call by page and number, and settles each by its own answer', async () => {
    const { page: api, host, calls } = page();
    const a = (api.invoke as (cmd: string) => Promise<unknown>)('load_config');
    const b = api.invoke('config_path', { x: 1 });
    const [ca, cb] = calls();
    expect(ca.id).not.toBe(cb.id);
    expect(ca.id.split('.')[0]).toBe(cb.id.split('.')[0]);
    expect(cb).toMatchObject({ cmd: 'config_path', args: { x: 1 } });
    expect(ca.args).toEqual({});
    // answers in any order, in one batch
    host.answer([
      [cb.id, ok('b')],
      [ca.id, JSON.stringify({ ok: false, error: 'parse /x: invalid type' })],
    ]);
    await expect(b).resolves.toBe('b');
    await expect(a).rejects.toBe('parse /x: invalid type');
    // another page numbers its calls under another name
    const other = page();
    void other.page.invoke('load_config', {});
    expect(other.calls()[0].id.split('.')[0]).not.toBe(ca.id.split('.')[0]);
  });

  it('settles nothing with an answer for an id it does not wait for, or twice with one', async () => {
    const { page: api, host, calls } = page();
    const waiting = api.invoke('usage_today', {});
    const done = api.invoke('take_initial_cwd', {});
    const [cw, cd] = calls();
    host.answer([[cd.id, ok(1)]]);
    await expect(done).resolves.toBe(1);
    const stranger = `${cw.id.split('.')[0]}x.1`;
    host.answer([
      [stranger, ok('no')],
      ['', ok('no')],
      [cd.id, ok('again')],
    ]);
    host.answerItems({ 0: { i: 'gone-page.1', r: ok('no') } }, 1);
    expect(await settled(waiting)).toBe('pending');
    host.answerItems({ 0: { i: cw.id, r: 'not json' } }, 1);
    await expect(waiting).rejects.toEqual(expect.any(String));
  });

  it('sends the token with every message and shows it nowhere on the window', async () => {
    const token = 'f00dfeed'.repeat(4);
    const { win, page: api, posted } = page(token, true);
    void api.invoke('ssh_send', { sessionId: 's', b64: 'eA==' });
    api.ack({ s: 3 });
    api.listen('open-cwd', () => {});
    api.listen('ssh-data', () => {});
    expect(posted.map((m) => Object.keys(m).filter((k) => k !== 't'))).toEqual([
      ['id', 'cmd', 'args'],
      ['ack'],
      ['listening'],
    ]);
    expect(posted.every((m) => m.t === token)).toBe(true);
    expect(JSON.stringify(win.__morvalen)).not.toContain(token);
    expect(api.automation).toBe(true);
    expect(Object.isFrozen(api) && Object.isFrozen(win.__morvalen_host)).toBe(true);
  });

  it('is installed only in the top window, beside the host handler, once', () => {
    const first = page();
    expect(installPageBridge(first.win, { token: 'other', automation: false })).toBeNull();
    expect(first.win.__morvalen).toBe(first.page);
    const frame = { top: {}, crypto: globalThis.crypto, webkit: first.win.webkit };
    expect(installPageBridge(frame, { token: 't', automation: false })).toBeNull();
    const bare: { top: unknown; crypto: Crypto } = { top: null, crypto: globalThis.crypto };
    bare.top = bare;
    expect(installPageBridge(bare, { token: 't', automation: false })).toBeNull();
    expect('__morvalen' in frame || '__morvalen' in bare).toBe(false);
  });

  it('carries large arguments, answers and events whole', async () => {
    const { page: api, host, calls } = page();
    const big = 'é'.repeat(4 * 1024 * 1024) + '\u{1F600}';
    const call = api.invoke('upload_local_image', { path: big });
    expect((calls()[0].args as { path: string }).path).toBe(big);
    host.answerItems({ 0: { i: calls()[0].id, r: ok(big) } }, 1);
    await expect(call).resolves.toBe(big);

    const got: unknown[] = [];
    api.listen('ssh-data', (p) => got.push(p));
    api.listen('drag-drop', (p) => got.push(p));
    const items: Record<string, EventItem> = {
      0: { e: 'ssh-data', d: { sessionId: 's', b64: 'A'.repeat(8 * 1024 * 1024) } },
      1: { e: 'drag-drop', j: JSON.stringify({ paths: [big] }) },
      2: { e: 'drag-leave', j: 'null' },
    };
    host.emitItems(items, 3);
    expect(got).toEqual([{ sessionId: 's', b64: 'A'.repeat(8 * 1024 * 1024) }, { paths: [big] }]);
  });

  it('rejects a call it cannot send with a text, and waits for no answer to it', async () => {
    const { page: api, posted, win } = page();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(api.invoke('save_settings', cyclic)).rejects.toEqual(expect.any(String));
    await expect(api.invoke('save_settings', { n: BigInt(1) })).rejects.toEqual(expect.any(String));
    expect(posted).toEqual([]);
    win.webkit!.messageHandlers!.morvalen!.postMessage = () => {
      throw new Error('message too large');
    };
    await expect(api.invoke('load_config', {})).rejects.toBe('message too large');
  });

  it('delivers events in order to the listeners of each, past one that throws', () => {
    const { page: api, host } = page();
    const seen: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.listen('a', (p) => seen.push(`1:${p}`));
    api.listen('a', () => {
      throw new Error('listener fault');
    });
    const gone = api.listen('b', (p) => seen.push(`gone:${p}`));
    api.listen('b', (p) => seen.push(`2:${p}`));
    api.unlisten(gone);
    host.emit([
      ['a', 'x'],
      ['b', 'y'],
      ['a', 'z'],
    ]);
    expect(seen).toEqual(['1:x', '2:y', '1:z']);
    expect(error).toHaveBeenCalledTimes(2);
    expect([host.hasListener('a'), host.hasListener('c')]).toEqual([true, false]);
  });
});
