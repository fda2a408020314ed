// The UI slice: the window's look, kept in local storage, and its dialogs.

import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { initialUiState, SIDEBAR_WIDTH_KEY, AUTO_HIDE_KEY, SIDEBAR_MODE_KEY } from '../store';
import { freshStore, S, server } from '../test/storeFixtures';

beforeEach(freshStore);

describe('window look', () => {
  it.each([
    { px: 500.4, want: 460 },
    { px: 100, want: 180 },
    { px: 251.5, want: 252 },
    { px: 300, want: 300 },
  ])('setSidebarWidth($px) stores $want', ({ px, want }) => {
    S().setSidebarWidth(px);
    expect(S().sidebarWidth).toBe(want);
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe(String(want));
  });

  it.each([
    { stored: {}, want: { sidebarMode: 'full', sidebarWidth: 252, autoHide: false } },
    {
      stored: { [SIDEBAR_MODE_KEY]: 'rail', [SIDEBAR_WIDTH_KEY]: '999.5', [AUTO_HIDE_KEY]: '1' },
      want: { sidebarMode: 'rail', sidebarWidth: 999.5, autoHide: true },
    },
    {
      stored: { [SIDEBAR_MODE_KEY]: '', [SIDEBAR_WIDTH_KEY]: '0', [AUTO_HIDE_KEY]: 'true' },
      want: { sidebarMode: 'full', sidebarWidth: 252, autoHide: false },
    },
    { stored: { [SIDEBAR_WIDTH_KEY]: 'wide' }, want: { sidebarMode: 'full', sidebarWidth: 252, autoHide: false } },
  ])('reads the sidebar from storage as stored: $stored', ({ stored, want }) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(initialUiState()).toMatchObject(want);
  });

  it('toggles and stores the sidebar mode and auto-hide', () => {
    S().toggleSidebar();
    expect(S().sidebarMode).toBe('rail');
    expect(localStorage.getItem(SIDEBAR_MODE_KEY)).toBe('rail');
    S().toggleSidebar();
    expect(S().sidebarMode).toBe('full');
    S().toggleAutoHide();
    expect(localStorage.getItem(AUTO_HIDE_KEY)).toBe('1');
    S().toggleAutoHide(false);
    expect(localStorage.getItem(AUTO_HIDE_KEY)).toBe('0');
    S().togglePalette();
    S().togglePalette(true);
    expect(S().paletteOpen).toBe(true);
  });

  it('storage failures change the state all the same', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    S().setSidebarWidth(300);
    S().openLocalTab();
    expect(S().sidebarWidth).toBe(300);
    expect(S().tabs.length).toBe(1);
  });
});

describe('dialogs', () => {
  it('opens the editor on a new SSH template and the SFTP browser by name or host', () => {
    S().openEditor();
    expect(S().editing).toMatchObject({ id: '', kind: 'ssh', port: 22, auth: 'key' });
    S().openSftp(server('x', { name: '' }));
    expect(S().sftpTarget).toEqual({ serverId: 'x', name: 'x.example' });
    S().closeSftp();
    S().closeEditor();
    expect([S().sftpTarget, S().editing]).toEqual([null, null]);
  });
});
