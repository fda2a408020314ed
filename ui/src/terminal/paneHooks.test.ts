vi.mock('../bridge', () => import('../test/fakeBridge'));

import { Terminal } from '@xterm/xterm';
import { installPaneHooks } from './paneHooks';
import { registerPane, unregisterPane } from './paneRegistry';
import type { PaneRuntime } from './paneRuntime';

afterEach(() => {
  delete window.__morvalenPanes;
});

describe('pane hooks', () => {
  it('are on the window only once installed', async () => {
    await import('./paneRuntime');
    await import('../components/TerminalPane');
    expect(window.__morvalenPanes).toBeUndefined();
    installPaneHooks();
    expect(window.__morvalenPanes).toBeDefined();
  });

  it('read, write and tap the live panes', async () => {
    installPaneHooks();
    const hooks = window.__morvalenPanes!;
    const term = new Terminal({ cols: 20, rows: 3, allowProposedApi: true });
    const rt = { term, tap: null } as unknown as PaneRuntime;
    registerPane('p1', rt);
    expect(hooks.ids()).toEqual(['p1']);
    await expect(hooks.write('p1', 'one\r\ntwo\r\nthree\r\nfour')).resolves.toBe(true);
    expect(hooks.text('p1')).toBe('one\ntwo\nthree\nfour');
    expect(hooks.text('p1', 2)).toBe('three\nfour');
    expect(hooks.view('p1')).toEqual({ viewportY: 1, baseY: 1 });
    const tap = () => {};
    expect(hooks.tap('p1', tap)).toBe(true);
    expect(rt.tap).toBe(tap);
    unregisterPane('p1', rt);
    expect([hooks.ids(), hooks.text('p1'), hooks.view('p1'), hooks.tap('p1', null)]).toEqual([[], null, null, false]);
    await expect(hooks.write('p1', 'x')).resolves.toBe(false);
    term.dispose();
  });
});
