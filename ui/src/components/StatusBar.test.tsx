import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { fakeHost } from '../test/fakeBridge';
import { translate } from '../resources/i18n';
import { resetAppStore, useAppStore } from '../store';
import { StatusBar } from './StatusBar';

const S = () => useAppStore.getState();
const usage = { input: 10, output: 20, cacheRead: 0, cacheWrite: 0, costUsd: 0.5, messages: 3, found: true };

describe('StatusBar', () => {
  beforeEach(() => {
    fakeHost.reset();
    resetAppStore();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('polls usage at 3 s and then every 30 s from mount, keeping the last reply on failure', async () => {
    vi.useFakeTimers();
    fakeHost.reply('usage_today', usage);
    const { unmount } = render(<StatusBar />);
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(fakeHost.callsOf('usage_today').length).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fakeHost.callsOf('usage_today').length).toBe(1);
    expect(screen.getByText('✦ $0.50 · 30')).toBeTruthy();
    fakeHost.fail('usage_today', 'no home dir');
    await act(() => vi.advanceTimersByTimeAsync(27000));
    expect(fakeHost.callsOf('usage_today').length).toBe(2);
    expect(screen.getByText('✦ $0.50 · 30')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(30000));
    expect(fakeHost.callsOf('usage_today').length).toBe(3);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect(fakeHost.callsOf('usage_today').length).toBe(3);
  });

  it('without a tab: no session, the switch, UTF-8, shell, Ctrl+K and no pick button', () => {
    render(<StatusBar />);
    expect(screen.getByText(translate('ko', 'status.noSession'))).toBeTruthy();
    for (const text of ['UTF-8', 'shell', 'Ctrl+K']) expect(screen.getByText(text)).toBeTruthy();
    expect(document.querySelector('.paste-pick')).toBeNull();
  });

  it('the paste switch flips at once', () => {
    render(<StatusBar />);
    const sw = () => document.querySelector('.paste-toggle')!;
    expect(sw().textContent).toContain('OFF');
    fireEvent.click(sw());
    expect(sw().textContent).toContain('ON');
    expect(S().settings?.pasteUpload).toBe(true);
  });

  it('shows the pane, its size, and types a picked path in quotes when it has a blank', async () => {
    act(() => {
      const id = S().openSshTab({
        id: 'srv',
        kind: 'ssh',
        name: 'web',
        host: 'h.example',
        user: 'me',
        port: 22,
      } as never);
      const tab = S().tabs.find((t) => t.id === id)!;
      S().setPane(id, tab.activePaneId, {
        status: 'connected',
        agentState: 'waiting',
        sessionId: 's1',
        cols: 120,
        rows: 40,
      });
    });
    fakeHost.reply('plugin:dialog|open', '/pics/my shot.png');
    fakeHost.reply('upload_local_image', '/home/me/.morvalen/pastes/x-my shot.png');
    render(<StatusBar />);
    expect(screen.getByText('me@h.example')).toBeTruthy();
    expect(screen.getByText(translate('ko', 'agent.waiting')).className).toBe('status-badge agent-waiting');
    expect(screen.getByText('120×40')).toBeTruthy();
    expect(screen.getByText('xterm-256color')).toBeTruthy();
    fireEvent.click(document.querySelector('.paste-pick')!);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(fakeHost.callsOf('upload_local_image')).toEqual([{ serverId: 'srv', path: '/pics/my shot.png' }]);
    const sent = fakeHost.callsOf('ssh_send')[0];
    expect(atob(sent.b64 as string)).toBe('"/home/me/.morvalen/pastes/x-my shot.png" ');
  });
});
