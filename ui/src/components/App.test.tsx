import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
const mounts = vi.hoisted(() => ({ count: new Map<string, number>() }));
vi.mock('./TerminalPane', () => ({
  TerminalPane: ({ pane }: { pane: { id: string } }) => {
    // Counts how often each pane's terminal is created.
    const { useEffect } = require('react') as typeof import('react');
    useEffect(() => {
      mounts.count.set(pane.id, (mounts.count.get(pane.id) ?? 0) + 1);
    }, []);
    return <div className="terminal-wrap" data-pane={pane.id} />;
  },
}));
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { fakeHost } from '../test/fakeBridge';
import { resetAppStore, useAppStore, uiDefaultSettings } from '../store';
import { translate } from '../resources/i18n';
import { listPanes } from '../layout';
import { App } from './App';

const S = () => useAppStore.getState();
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const config = {
  version: 1,
  settings: { ...uiDefaultSettings('midnight'), startupMode: 'none' },
  folders: [],
  servers: [],
};

describe('App', () => {
  beforeEach(() => {
    fakeHost.reset();
    resetAppStore();
    mounts.count.clear();
    fakeHost.reply('load_config', config);
  });
  afterEach(cleanup);

  it('opens the --cwd folder after loading, and "open-cwd" folders later', async () => {
    fakeHost.reply('take_initial_cwd', '/home/me/proj');
    render(<App />);
    await flush();
    expect(S().tabs.map((t) => t.title)).toEqual(['proj']);
    act(() => fakeHost.emit('open-cwd', '/srv/www'));
    act(() => fakeHost.emit('open-cwd', ''));
    expect(S().tabs.map((t) => t.title)).toEqual(['proj', 'www']);
    expect(S().tabs.find((t) => t.id === S().activeTabId)?.title).toBe('www');
  });

  it('skips the rest of the chain when the configuration fails to load', async () => {
    fakeHost.fail('load_config', 'parse servers.toml: bad');
    fakeHost.reply('take_initial_cwd', '/x');
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<App />);
    await flush();
    expect(S().tabs).toEqual([]);
    expect(fakeHost.callsOf('take_initial_cwd')).toEqual([]);
    expect(err).toHaveBeenCalledWith('loadConfig', 'parse servers.toml: bad');
    err.mockRestore();
  });

  it('keeps one drop listener however often the language changes', async () => {
    render(<App />);
    await flush();
    for (const l of ['en', 'ja', 'zh', 'ko']) {
      act(() => S().setLocale(l));
      await flush();
    }
    expect(fakeHost.listenerCount('drag-drop')).toBe(1);
  });

  it('asks before quitting while sessions are connected', async () => {
    render(<App />);
    await flush();
    act(() => {
      const a = S().openLocalTab('a');
      const tab = S().tabs.find((t) => t.id === a)!;
      S().setPane(a, tab.activePaneId, { status: 'connected', sessionId: 's1' });
      S().splitActive('row');
      const t2 = S().tabs.find((t) => t.id === a)!;
      S().setPane(a, t2.activePaneId, { status: 'connected', sessionId: 's2' });
      const b = S().openLocalTab('b');
      const tb = S().tabs.find((t) => t.id === b)!;
      S().setPane(b, tb.activePaneId, { status: 'closed', sessionId: 's3' });
    });
    act(() => fakeHost.emit('close-requested', null));
    await flush();
    expect(fakeHost.callsOf('plugin:window|destroy')).toEqual([]);
    expect(screen.getByText(translate('ko', 'app.confirmQuit', { n: 2 }))).toBeTruthy();
    fireEvent.click(screen.getByText(translate('ko', 'app.quit')));
    await flush();
    expect(fakeHost.callsOf('plugin:window|destroy').length).toBe(1);
  });

  it('closes at once with no connected session', async () => {
    render(<App />);
    await flush();
    act(() => fakeHost.emit('close-requested', null));
    await flush();
    expect(fakeHost.callsOf('plugin:window|destroy').length).toBe(1);
  });

  it('keeps the title in step with the active tab', async () => {
    render(<App />);
    await flush();
    act(() => void S().openLocalTab('web'));
    await flush();
    expect(fakeHost.callsOf('plugin:window|set_title').at(-1)).toEqual({ title: 'web — Morvalen' });
    act(() => S().closeAllTabs());
    await flush();
    expect(fakeHost.callsOf('plugin:window|set_title').at(-1)).toEqual({ title: 'Morvalen' });
  });

  it('keeps every pane terminal alive when the tree around it changes', async () => {
    const { container } = render(<App />);
    await flush();
    let tabId = '';
    act(() => void (tabId = S().openLocalTab('a')));
    const first = S().tabs[0].activePaneId;
    act(() => S().splitActive('row'));
    act(() => S().splitActive('col'));
    const panes = listPanes(S().tabs[0].layout).map((p) => p.id);
    expect(panes.length).toBe(3);
    act(() => S().closePane(tabId, panes[1]));
    act(() => void S().openLocalTab('b'));
    act(() => S().setActive(tabId));
    for (const id of [first, panes[2]]) expect(mounts.count.get(id)).toBe(1);
    // Each terminal sits in the slot of its pane.
    for (const id of [first, panes[2]]) {
      const slot = container.querySelector(`[data-pane-slot="${id}"]`);
      expect(slot?.querySelector(`[data-pane="${id}"]`)).toBeTruthy();
    }
    expect(container.querySelectorAll('.divider').length).toBe(1);
  });

  it('routes Ctrl+digit to tabs, but not with Shift', async () => {
    render(<App />);
    await flush();
    act(() => {
      S().openLocalTab('1');
      S().openLocalTab('2');
      S().openLocalTab('3');
    });
    const third = S().tabs[2].id;
    act(() => S().setActive(S().tabs[0].id));
    fireEvent.keyDown(window, { key: '3', code: 'Digit3', ctrlKey: true, shiftKey: true });
    expect(S().activeTabId).toBe(S().tabs[0].id);
    fireEvent.keyDown(window, { key: '3', code: 'Digit3', ctrlKey: true });
    expect(S().activeTabId).toBe(third);
  });
});
