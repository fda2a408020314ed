vi.mock('../bridge', () => import('../test/fakeBridge'));

import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { fakeHost } from '../test/fakeBridge';
import { bytesToBase64, resetSessionRouting, startSessionEvents } from '../api';
import { findPane, listPanes } from '../layout';
import { resetAppStore, useAppStore } from '../store';
import { makeAdhocServer } from '../servers';
import { TerminalPane } from './TerminalPane';
import { livePane, paneBufferText } from '../terminal/paneRegistry';
import { stubMatchMedia } from '../test/matchMedia';

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
const unb64 = (s: string) => new TextDecoder().decode(Uint8Array.from(atob(s), (c) => c.charCodeAt(0)));

function Host({ tabId }: { tabId: string }) {
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === tabId));
  if (!tab) return null;
  const panes = listPanes(tab.layout);
  return (
    <>
      {panes.map((p) => (
        <TerminalPane
          key={p.id}
          tabId={tabId}
          pane={p}
          tabActive
          focused={p.id === tab.activePaneId}
          multi={panes.length > 1}
        />
      ))}
    </>
  );
}

// Waits for the event, however slow the machine; the bound only ends a hang.
async function until(cond: () => boolean, what: string) {
  const end = Date.now() + 400_000;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await act(() => new Promise((r) => setTimeout(r, 5)));
  }
}

const paneOf = (tabId: string) => {
  const tab = useAppStore.getState().tabs.find((t) => t.id === tabId);
  return tab ? findPane(tab.layout, tab.activePaneId) : null;
};
// Runs fn with the clock the pane reads standing still: what fn does happens at one
// instant, however long the machine takes over it.
function atOneInstant(fn: () => void) {
  const now = performance.now();
  const clock = vi.spyOn(performance, 'now').mockReturnValue(now);
  try {
    fn();
  } finally {
    clock.mockRestore();
  }
}

const sends = () => fakeHost.callsOf('ssh_send').map((a) => `${a.sessionId}:${unb64(a.b64 as string)}`);

// One local tab on session sid-1, connected.
async function oneConnectedTab() {
  fakeHost.reply('local_connect', 'sid-1');
  const tabId = useAppStore.getState().openLocalTab('Shell');
  const paneId = paneOf(tabId)!.id;
  const { container } = render(<Host tabId={tabId} />);
  await until(() => paneOf(tabId)?.status === 'connected', 'connected');
  return { tabId, paneId, container };
}

// Two local tabs, A on session sid-1 and B on sid-2, both connected.
async function twoConnectedTabs() {
  let n = 0;
  fakeHost.reply('local_connect', () => `sid-${++n}`);
  const a = useAppStore.getState().openLocalTab('A');
  const b = useAppStore.getState().openLocalTab('B');
  render(
    <>
      <Host tabId={a} />
      <Host tabId={b} />
    </>,
  );
  await until(() => paneOf(a)?.status === 'connected' && paneOf(b)?.status === 'connected', 'both connected');
  return { a, b };
}

beforeAll(stubMatchMedia);

beforeEach(async () => {
  fakeHost.reset();
  resetSessionRouting();
  resetAppStore();
  await startSessionEvents();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// A real terminal starts slowly, and parses a flood slowly, on a busy machine.
describe('TerminalPane', { timeout: 600_000 }, () => {
  it('connects a local shell, shows its output, sends typing and OSC 7 sets the folder', async () => {
    fakeHost.reply('local_connect', 'sid-1');
    fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64: b64('early ') });
    const tabId = useAppStore.getState().openLocalTab('Shell', { cwd: '/srv' });
    const paneId = paneOf(tabId)!.id;
    render(<Host tabId={tabId} />);
    await until(() => paneOf(tabId)?.status === 'connected', 'connected');
    expect(fakeHost.callsOf('local_connect')[0].params).toEqual({
      shell: null,
      cwd: '/srv',
      cols: 80,
      rows: 24,
      startup: null,
    });
    fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64: b64('hello\r\n\x1b]7;file://box/tmp/my%20dir\x07') });
    await until(() => (paneBufferText(paneId) ?? '').includes('early hello'), 'output');
    await until(() => paneOf(tabId)?.cwd === '/tmp/my dir', 'cwd');
    const term = livePane(paneId)!.term;
    act(() => term.input('ls\r'));
    expect(sends()).toEqual(['sid-1:ls\r']);
  });

  it('tells the host of output only once the terminal has parsed it, a large one too', async () => {
    const { paneId } = await oneConnectedTab();
    const lines = Array.from({ length: 5000 }, (_, i) => `line ${i} ${'·'.repeat(40)}\r\n`).join('') + 'LAST';
    const bytes = new TextEncoder().encode(lines);
    const size = bytes.length;
    expect(size).toBeGreaterThan(3 * 64 * 1024);
    fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64: bytesToBase64(bytes) });
    expect(fakeHost.acked.get('sid-1')).toBeUndefined();
    await until(() => fakeHost.acked.get('sid-1') === size, 'acknowledged');
    expect(paneBufferText(paneId, 2)).toContain('line 4999');
    expect(paneBufferText(paneId, 1)).toBe('LAST');
    // characters cut by a piece boundary come out whole
    expect(paneBufferText(paneId)).not.toContain('\uFFFD');
  });

  it('a flood reaches the terminal in one write per interval, in order, each part told of once parsed', async () => {
    const { paneId } = await oneConnectedTab();
    const term = livePane(paneId)!.term;
    const writes: number[] = [];
    const write = term.write.bind(term);
    term.write = ((data: string, done?: () => void) => {
      writes.push(data.length);
      write(data, done);
    }) as typeof term.write;
    const parts = Array.from({ length: 4 }, (_, n) =>
      new TextEncoder().encode(
        Array.from({ length: 1500 }, (_, i) => `part ${n} line ${i} ${'x'.repeat(40)}\r\n`).join(''),
      ),
    );
    const size = parts.reduce((n, p) => n + p.length, 0);
    // all four within one interval
    const payloads = parts.map(bytesToBase64);
    atOneInstant(() => {
      for (const b64 of payloads) fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64 });
    });
    // the first part at once, the three that came while it was parsed together
    await until(() => fakeHost.acked.get('sid-1') === size, 'all of it');
    expect(writes).toHaveLength(2);
    expect(writes[1]).toBeGreaterThan(2 * writes[0]);
    expect(paneBufferText(paneId, 2)).toContain('part 3 line 1499');
  });

  it('floods that follow each other closely reach a slow terminal whole and in order', async () => {
    const { paneId } = await oneConnectedTab();
    // a terminal that starts parsing each write only 100 ms after it was handed over
    const term = livePane(paneId)!.term;
    const write = term.write.bind(term);
    term.write = ((data: Uint8Array, done?: () => void) => {
      setTimeout(() => write(data, done), 100);
    }) as typeof term.write;
    let size = 0;
    const expected: string[] = [];
    for (let round = 0; round < 3; round++) {
      for (let n = 0; n < 4; n++) {
        const lines = Array.from({ length: 1500 }, (_, i) => `r${round} p${n} line ${i} ${'·'.repeat(30)}`);
        expected.push(...lines);
        const bytes = new TextEncoder().encode(lines.map((l) => `${l}\r\n`).join(''));
        size += bytes.length;
        fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64: bytesToBase64(bytes) });
      }
      // the next round comes while this one still waits to be parsed
      await new Promise((r) => setTimeout(r, 60));
    }
    await until(() => fakeHost.acked.get('sid-1') === size, 'all of it');
    const got = (paneBufferText(paneId) ?? '').split('\n').filter((l) => l.startsWith('r'));
    expect(got).toEqual(expected);
  });

  it('a flooding pane hands a terminal that parses slowly smaller writes, whole and in order', async () => {
    const { paneId } = await oneConnectedTab();
    // a terminal whose parse of each write keeps the page busy for at least 150 ms
    const term = livePane(paneId)!.term;
    const write = term.write.bind(term);
    const writes: number[] = [];
    term.write = ((data: Uint8Array, done?: () => void) => {
      writes.push(data.length);
      write(data, () => {
        const end = Date.now() + 150;
        while (Date.now() < end);
        done?.();
      });
    }) as typeof term.write;
    const part = (n: number, lines: number) =>
      Array.from({ length: lines }, (_, i) => `p${n} line ${i} ${'x'.repeat(60)}`);
    const parts = [part(0, 3000), ...Array.from({ length: 6 }, (_, n) => part(n + 1, 5000))];
    const payloads = parts.map((lines) => new TextEncoder().encode(lines.map((l) => `${l}\r\n`).join('')));
    const size = payloads.reduce((n, p) => n + p.length, 0);
    // all of it at once: the rest waits while the first is parsed
    const b64s = payloads.map(bytesToBase64);
    atOneInstant(() => {
      for (const b64 of b64s) fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64 });
    });
    await until(() => fakeHost.acked.get('sid-1') === size, 'all of it');
    // the first at once; then what such a terminal parses in a tenth of a second, or the least a write holds
    expect(writes[0]).toBeLessThan(512 * 1024);
    expect(writes.length).toBeGreaterThan(3);
    for (const n of writes.slice(1)) expect(n).toBeLessThanOrEqual(512 * 1024);
    const got = (paneBufferText(paneId) ?? '').split('\n').filter((l) => l.startsWith('p'));
    expect(got).toEqual(parts.flat());
  });

  it('output that waits in a flooding pane reaches the terminal before a status line written after it', async () => {
    const { paneId } = await oneConnectedTab();
    const rt = livePane(paneId)!;
    const part = (n: number, lines: number) =>
      bytesToBase64(
        new TextEncoder().encode(
          Array.from({ length: lines }, (_, i) => `p${n} line ${i} ${'x'.repeat(60)}\r\n`).join(''),
        ),
      );
    // the first goes at once and makes the pane a flooding one; the rest, more than one
    // flooding write, waits in the pane
    const payloads = [part(0, 1500), ...Array.from({ length: 4 }, (_, n) => part(n + 1, 16000))];
    fakeHost.reply('local_connect', 'sid-2');
    // the status line comes at the instant the output does
    let reconnected!: Promise<void>;
    atOneInstant(() => {
      for (const b64 of payloads) fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64 });
      reconnected = act(() => rt.conn.reconnectNow());
    });
    await reconnected;
    const lines = () => (paneBufferText(paneId) ?? '').split('\n').filter((l) => l.trim());
    await until(() => lines().length > 0 && !lines().at(-1)!.startsWith('p'), 'the status line');
    expect(lines().at(-2)).toContain('p4 line 15999');
  });

  it('while the user types in another pane, a flood is handed over in slices, each told of once parsed', async () => {
    const { a, b } = await twoConnectedTabs();
    const flood = paneOf(a)!.id;
    const typed = paneOf(b)!.id;
    const lines = Array.from({ length: 4000 }, (_, i) => `line ${i} ${'·'.repeat(40)}\r\n`).join('') + 'LAST';
    const bytes = new TextEncoder().encode(lines);
    const payload = bytesToBase64(bytes);
    const acks = vi.spyOn(fakeHost.acked, 'set');
    // the flood comes as the user types
    atOneInstant(() => {
      act(() => livePane(typed)!.term.input('x'));
      fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64: payload });
    });
    fakeHost.emit('ssh-data', { sessionId: 'sid-2', b64: b64('echo-x') });
    await until(() => (paneBufferText(typed) ?? '').includes('echo-x'), 'the echo');
    await until(() => fakeHost.acked.get('sid-1') === bytes.length, 'all of it');
    // parts of the flood were told of before all of it was parsed
    const told = acks.mock.calls.filter(([id]) => id === 'sid-1').map(([, n]) => n);
    expect(told[0]).toBeLessThan(bytes.length);
    expect(paneBufferText(flood, 2)).toContain('line 3999');
    expect(paneBufferText(flood, 1)).toBe('LAST');
    expect(paneBufferText(flood)).not.toContain('\uFFFD');
  });

  it('the pane whose terminal gets the keyboard becomes the active one, without a click', async () => {
    let n = 0;
    fakeHost.reply('local_connect', () => `sid-${++n}`);
    const tabId = useAppStore.getState().openLocalTab('Shell');
    const first = paneOf(tabId)!.id;
    const { container } = render(<Host tabId={tabId} />);
    await until(() => paneOf(tabId)?.status === 'connected', 'connected');
    act(() => useAppStore.getState().splitActive('row'));
    await until(() => paneOf(tabId)?.id !== first && paneOf(tabId)?.status === 'connected', 'split connected');
    const textarea = container.querySelector<HTMLTextAreaElement>(`[data-pane-id="${first}"] .xterm-helper-textarea`)!;
    act(() => textarea.focus());
    expect(paneOf(tabId)?.id).toBe(first);
  });

  it('a resize fits the pane and leaves the keyboard where it is', async () => {
    const observers: ResizeObserverCallback[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: ResizeObserverCallback) {
          observers.push(cb);
        }
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    try {
      const { container } = await oneConnectedTab();
      expect(observers.length).toBe(1);
      const textarea = container.querySelector<HTMLTextAreaElement>('.xterm-helper-textarea')!;
      expect(document.activeElement).toBe(textarea);
      // Another control holds the keyboard, as the palette's input does, when the layout settles.
      const field = document.body.appendChild(document.createElement('input'));
      act(() => field.focus());
      act(() => observers.forEach((cb) => cb([], {} as ResizeObserver)));
      expect(document.activeElement).toBe(field);
      field.remove();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('Ctrl+F opens the search bar, and focuses it again while it is open', async () => {
    const { paneId, container } = await oneConnectedTab();
    const textarea = container.querySelector<HTMLTextAreaElement>('.xterm-helper-textarea')!;
    const ctrlF = () =>
      act(() => {
        textarea.focus();
        textarea.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true, cancelable: true }),
        );
      });
    ctrlF();
    const input = container.querySelector<HTMLInputElement>('.term-search input')!;
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'needle' } });
    input.setSelectionRange(6, 6);
    livePane(paneId)!.term.focus();
    expect(document.activeElement).not.toBe(input);
    ctrlF();
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 6]);
  });

  it('with broadcast on, typing goes to every connected pane', async () => {
    const { a } = await twoConnectedTabs();
    useAppStore.getState().toggleBroadcast(true);
    const term = livePane(paneOf(a)!.id)!.term;
    act(() => term.input('x'));
    expect(sends().sort()).toEqual(['sid-1:x', 'sid-2:x']);
  });

  it('the menu paste goes through the terminal, bracketed when the application asked', async () => {
    fakeHost.reply('plugin:clipboard|read_text', 'one\ntwo');
    const { paneId } = await oneConnectedTab();
    const rt = livePane(paneId)!;
    await act(() => rt.pasteInto());
    fakeHost.emit('ssh-data', { sessionId: 'sid-1', b64: b64('\x1b[?2004h') });
    await until(() => rt.term.modes.bracketedPasteMode, 'bracketed mode');
    await act(() => rt.pasteInto());
    expect(sends()).toEqual(['sid-1:one\rtwo', 'sid-1:\x1b[200~one\rtwo\x1b[201~']);
  });

  it('eof closes the pane and its tab; unmounting disconnects', async () => {
    await oneConnectedTab();
    act(() => fakeHost.emit('ssh-closed', { sessionId: 'sid-1', reason: 'eof' }));
    await until(() => useAppStore.getState().tabs.length === 0, 'tab closed');
    expect(fakeHost.callsOf('ssh_disconnect').map((a) => a.sessionId)).toEqual(['sid-1']);
  });

  it('a failed connect shows the error line and the reconnect card', async () => {
    fakeHost.fail('local_connect', 'spawn failed: no such shell');
    const tabId = useAppStore.getState().openLocalTab('Shell');
    const paneId = paneOf(tabId)!.id;
    const { container } = render(<Host tabId={tabId} />);
    await until(() => paneOf(tabId)?.status === 'error', 'error');
    await until(() => (paneBufferText(paneId) ?? '').includes('spawn failed: no such shell'), 'red line');
    expect(container.querySelector('.reconnect-err')?.textContent).toBe('spawn failed: no such shell');
    fakeHost.reply('local_connect', 'sid-2');
    act(() => (container.querySelector('.reconnect-card button') as HTMLButtonElement).click());
    await until(() => paneOf(tabId)?.status === 'connected', 'reconnected');
  });

  it('a quick-connect tab connects to the typed address with the password, and so does its split', async () => {
    let n = 0;
    fakeHost.reply('ssh_connect', () => `sid-${++n}`);
    const server = makeAdhocServer({ user: 'me', host: '127.0.0.1', port: 2222 });
    const tabId = useAppStore.getState().openSshTab(server, 'pw');
    render(<Host tabId={tabId} />);
    await until(() => paneOf(tabId)?.status === 'connected', 'connected');
    act(() => useAppStore.getState().splitActive('row'));
    await until(() => paneOf(tabId)?.status === 'connected', 'split connected');
    const params = fakeHost.callsOf('ssh_connect').map((a) => a.params as Record<string, unknown>);
    expect(params[0]).toMatchObject({
      host: '127.0.0.1',
      port: 2222,
      user: 'me',
      auth: 'password',
      password: 'pw',
      serverId: server.id,
    });
    expect(params[1]).toMatchObject({ host: '127.0.0.1', port: 2222, user: 'me', serverId: server.id });
    expect(params[1]).not.toHaveProperty('password');
  });
});
