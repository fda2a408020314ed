import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../resources/i18n';
import { srv } from '../sidebar/testServers';
import { resetAppStore, uiDefaultSettings, useAppStore } from '../store';
import { fakeHost } from '../test/fakeBridge';
import type { Settings } from '../types';
import { SettingsWindow } from './SettingsWindow';

vi.mock('../bridge', () => import('../test/fakeBridge'));
// The first render of a file is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const en = (key: string, values?: Record<string, string | number>) => translate('en', key, values);

async function openWith(settings: Settings | null, extra: Partial<ReturnType<typeof useAppStore.getState>> = {}) {
  useAppStore.setState({
    locale: 'en',
    settings,
    config: settings ? { version: 1, settings, folders: [], servers: [] } : null,
    settingsOpen: true,
    ...extra,
  });
  const view = render(<SettingsWindow />);
  // lets the questions asked at opening settle
  await act(async () => {});
  return view;
}
const section = async (key: string) => fireEvent.click(screen.getByText(en(key), { selector: '.settings-nav button' }));
const savedSettings = () => fakeHost.callsOf('save_settings').map((a) => a.settings as Settings);
const box = (key: string) => screen.getByLabelText(en(key)) as HTMLInputElement;

beforeEach(() => {
  resetAppStore();
  fakeHost.reset();
  localStorage.clear();
});
afterEach(cleanup);

it('before the configuration loads it shows the defaults', async () => {
  await openWith(null);
  expect(screen.getByText(`${en('settings.size')} — 14px`)).toBeTruthy();
  expect((screen.getByDisplayValue('JetBrains Mono') as HTMLSelectElement).tagName).toBe('SELECT');
});

it('each slider step saves the whole record', async () => {
  const base = uiDefaultSettings('midnight');
  await openWith(base);
  const slider = screen.getByText(`${en('settings.size')} — 14px`).parentElement!.querySelector('input')!;
  for (const v of [15, 16, 17, 18]) fireEvent.change(slider, { target: { value: String(v) } });
  expect(savedSettings().map((s) => s.fontSize)).toEqual([15, 16, 17, 18]);
  expect(savedSettings()[3]).toEqual({ ...base, fontSize: 18 });
});

it('theme and language are kept per machine, not in the settings', async () => {
  await openWith(uiDefaultSettings('midnight'));
  fireEvent.click(screen.getByText('Neon'));
  expect(useAppStore.getState().themeId).toBe('neon');
  expect(screen.getByText('Neon').closest('button')!.className).toBe('theme-card active');
  fireEvent.change(screen.getByDisplayValue('English'), { target: { value: 'ja' } });
  expect(localStorage.getItem('morvalen.locale')).toBe('ja');
  expect(savedSettings()).toEqual([]);
});

describe('terminal section', () => {
  it('notification boxes are disabled by the box above them, keeping their values', async () => {
    await openWith(uiDefaultSettings('midnight'));
    await section('settings.terminal');
    fireEvent.click(box('settings.agentDetect'));
    expect(box('settings.notifyEnabled').disabled).toBe(true);
    expect(box('settings.notifyEnabled').checked).toBe(true);
    fireEvent.click(box('settings.agentDetect'));
    fireEvent.click(box('settings.notifyEnabled'));
    expect(box('settings.notifyAgentsOnly').disabled).toBe(true);
    expect(savedSettings().map((s) => [s.agentDetect, s.notifyEnabled])).toEqual([
      [false, true],
      [true, true],
      [true, false],
    ]);
  });

  it('offers the Linux shells and names the file manager for the folder verb', async () => {
    await openWith(uiDefaultSettings('midnight'));
    await section('settings.terminal');
    const shell = screen.getByDisplayValue(en('settings.shellAuto.linux')) as HTMLSelectElement;
    expect([...shell.options].map((o) => o.value)).toEqual(['', 'bash', 'zsh', 'fish', 'sh']);
    expect(screen.getByLabelText(en('settings.contextMenu.linux'))).toBeTruthy();
  });

  it('the folder verb box shows the installed state and changes only when the command succeeds', async () => {
    fakeHost.reply('context_menu_installed', true);
    await openWith(uiDefaultSettings('midnight'));
    await section('settings.terminal');
    const verb = () => box('settings.contextMenu.linux');
    await waitFor(() => expect(verb().checked).toBe(true));
    fakeHost.fail(
      'set_context_menu',
      'create /home/me/.local/share/applications/x.desktop: Permission denied (os error 13)',
    );
    fireEvent.click(verb());
    await waitFor(() => expect(fakeHost.callsOf('plugin:dialog|message')).toHaveLength(1));
    expect(fakeHost.callsOf('plugin:dialog|message')[0].message).toMatch(/^create .*Permission denied/);
    expect(verb().checked).toBe(true);
    fakeHost.reply('set_context_menu', null);
    fireEvent.click(verb());
    await waitFor(() => expect(verb().checked).toBe(false));
    expect(fakeHost.callsOf('set_context_menu')).toEqual([{ enabled: false }, { enabled: false }]);
  });

  it.each([
    { name: 'no tab: this machine', tabs: [], target: () => en('paste.local'), args: {} },
    {
      name: 'active SSH pane: its server',
      tabs: [
        {
          id: 't',
          title: 't',
          activePaneId: 'p',
          layout: {
            type: 'pane' as const,
            pane: {
              id: 'p',
              kind: 'ssh' as const,
              serverId: 's1',
              host: 'web',
              title: 'w',
              status: 'connected' as const,
            },
          },
        },
      ],
      target: () => 'web',
      args: { serverId: 's1' },
    },
  ])('clearing paste images asks about $name', async ({ tabs, target, args }) => {
    fakeHost.reply('plugin:dialog|confirm', true).reply('clear_paste_images', 4);
    await openWith(uiDefaultSettings('midnight'), { tabs, activeTabId: 't' });
    await section('settings.terminal');
    fireEvent.click(screen.getByText(en('paste.clearBtn')));
    await waitFor(() =>
      expect(fakeHost.callsOf('plugin:dialog|message')).toEqual([{ message: en('paste.cleared', { n: 4 }) }]),
    );
    expect(fakeHost.callsOf('plugin:dialog|confirm')[0].message).toBe(en('paste.clearConfirm', { target: target() }));
    expect(fakeHost.callsOf('clear_paste_images')).toEqual([args]);
  });
});

describe('startup section', () => {
  it.each([
    { choice: 'none', want: { startupMode: 'none', restoreSessions: false } },
    { choice: 'restore', want: { startupMode: 'restore', restoreSessions: true } },
  ])('choosing $choice', async ({ choice, want }) => {
    await openWith(uiDefaultSettings('midnight'));
    await section('settings.startup');
    const select = screen.getByDisplayValue(en('settings.startupPinned'));
    fireEvent.change(select, { target: { value: choice } });
    expect(savedSettings()).toHaveLength(1);
    expect(savedSettings()[0]).toMatchObject(want);
  });

  it('lists pinned entries by name and unpins them', async () => {
    await openWith(
      { ...uiDefaultSettings('midnight'), pinnedServers: ['local', 'a', 'gone'] },
      { servers: [srv({ id: 'a', name: 'web' })] },
    );
    await section('settings.startup');
    expect([...document.querySelectorAll('.pinned-name')].map((e) => e.textContent)).toEqual([
      'Local Shell',
      'web',
      'gone',
    ]);
    fireEvent.click(screen.getAllByTitle(en('tab.unpin'))[1]);
    expect(savedSettings()[0].pinnedServers).toEqual(['local', 'gone']);
  });
});

describe('shortcuts section', () => {
  const row = (label: string) => screen.getByText(en(label)).closest('.sc-row') as HTMLElement;
  const shown = (label: string) => row(label).querySelector('kbd')!;
  const change = async (label: string) => fireEvent.click(row(label).querySelector('button')!);

  it('captures a combination with Ctrl or Alt, ignoring others, and resets it', async () => {
    await openWith(uiDefaultSettings('midnight'));
    await section('settings.shortcuts');
    expect(shown('sc.palette').textContent).toBe('Ctrl+K');
    await change('sc.palette');
    expect(shown('sc.palette').textContent).toBe(en('settings.scPress'));
    const other = vi.fn();
    document.addEventListener('keydown', other);
    fireEvent.keyDown(document.body, { key: 'K', shiftKey: true });
    fireEvent.keyDown(document.body, { key: 'Shift', shiftKey: true });
    expect(savedSettings()).toEqual([]);
    expect(shown('sc.palette').className).toBe('listening');
    fireEvent.keyDown(document.body, { key: 'K', ctrlKey: true, shiftKey: true });
    expect(other).not.toHaveBeenCalled();
    document.removeEventListener('keydown', other);
    expect(savedSettings()[0].keybinds).toEqual({ togglePalette: 'ctrl+shift+k' });
    expect(shown('sc.palette').textContent).toBe('Ctrl+Shift+K');
    expect(shown('sc.palette').className).toBe('custom');

    // the combination of another action is accepted as it is
    await change('sc.settings');
    fireEvent.keyDown(document.body, { key: 'k', metaKey: true });
    expect(savedSettings()[1].keybinds).toEqual({ togglePalette: 'ctrl+shift+k', openSettings: 'ctrl+k' });

    fireEvent.click(screen.getAllByText(en('settings.scReset'))[0]);
    expect(savedSettings()[2].keybinds).toEqual({ openSettings: 'ctrl+k' });
    expect(shown('sc.palette').textContent).toBe('Ctrl+K');
  });

  it('Escape, the cancel button, another section and closing end a capture unchanged', async () => {
    await openWith(uiDefaultSettings('midnight'));
    await section('settings.shortcuts');
    await change('sc.newLocal');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(shown('sc.newLocal').textContent).toBe('Ctrl+T');
    await change('sc.newLocal');
    fireEvent.click(screen.getByText(en('common.cancel')));
    expect(shown('sc.newLocal').textContent).toBe('Ctrl+T');
    await change('sc.newLocal');
    await change('sc.closeTab');
    expect(shown('sc.newLocal').textContent).toBe('Ctrl+T');
    act(() => useAppStore.getState().toggleSettings(false));
    act(() => useAppStore.getState().toggleSettings(true));
    fireEvent.keyDown(document.body, { key: 'x', ctrlKey: true });
    expect(savedSettings()).toEqual([]);
    // the window kept its section
    expect(screen.getByText(en('settings.shortcuts'), { selector: '.settings-nav button' }).className).toBe(
      'settings-navitem active',
    );
  });
});

it('the about section shows the configuration path and opens it and its folder', async () => {
  fakeHost.reply('config_path', '/home/me/.config/morvalen/servers.toml');
  await openWith(uiDefaultSettings('midnight'));
  await section('settings.about');
  await screen.findByText('/home/me/.config/morvalen/servers.toml');
  fireEvent.click(screen.getByText(en('settings.configOpen')));
  fireEvent.click(screen.getByText(en('settings.configReveal')));
  expect(fakeHost.callsOf('plugin:opener|open_path')).toEqual([
    { path: '/home/me/.config/morvalen/servers.toml' },
    { path: '/home/me/.config/morvalen' },
  ]);
  fakeHost.fail('plugin:opener|open_path', 'no handler');
  fireEvent.click(screen.getByText(en('settings.configOpen')));
  await waitFor(() => expect(fakeHost.callsOf('plugin:dialog|message')).toEqual([{ message: 'no handler' }]));
});

it('the title bar drags the window, kept within reach', async () => {
  await openWith(null);
  const bar = document.querySelector('.settings-drag')!;
  const win = document.querySelector('.settings-window') as HTMLElement;
  const place = () => [win.style.getPropertyValue('--settings-left'), win.style.getPropertyValue('--settings-top')];
  expect(place()).toEqual(['120px', '90px']);
  expect(win.classList.contains('moved')).toBe(false);
  fireEvent.pointerDown(bar, { clientX: 130, clientY: 100 });
  fireEvent.pointerMove(bar, { clientX: -2000, clientY: -500 });
  expect(place()).toEqual(['-260px', '0px']);
  expect(win.classList.contains('moved')).toBe(true);
  fireEvent.pointerUp(bar);
  fireEvent.pointerMove(bar, { clientX: 400, clientY: 400 });
  expect(place()[0]).toBe('-260px');
  fireEvent.click(screen.getByText('×'));
  expect(useAppStore.getState().settingsOpen).toBe(false);
});

describe('any value the record holds', () => {
  const sections = [
    'settings.appearance',
    'settings.terminal',
    'settings.startup',
    'settings.shortcuts',
    'settings.about',
  ];
  // Out of range, non-finite and wrong-typed values of every kind of field.
  const bad: [string, Partial<Record<keyof Settings, unknown>>][] = [
    ['huge numbers', { fontSize: 4294967295, scrollback: 4294967295, termPadBottom: 4294967295, lineHeight: 3.4e38 }],
    ['zero and negative', { fontSize: 0, scrollback: 0, lineHeight: -5, termPadBottom: 0 }],
    ['non-finite', { lineHeight: null, fontSize: Number.NaN, scrollback: Number.POSITIVE_INFINITY }],
    [
      'unknown choices',
      { font: '', cursorStyle: 'zigzag', rightClick: '?', defaultShell: '/no/such', startupMode: 'later' },
    ],
    ['long texts', { font: 'x'.repeat(5000), theme: 'no-such-theme' }],
    ['wrong types', { fontSize: '14', cursorBlink: 'yes', pinnedServers: 'local', keybinds: ['ctrl+k'], font: 7 }],
    [
      'odd lists and maps',
      {
        pinnedServers: ['local', '', 'deleted-id', 'x'.repeat(300)],
        keybinds: { togglePalette: 'ctrl+', nope: 'zzz+q', splitDown: '' },
      },
    ],
    ['nulls everywhere', Object.fromEntries(Object.keys(uiDefaultSettings('midnight')).map((k) => [k, null]))],
  ];
  it.each(bad)('%s: every section opens and a change saves a well-typed record', async (_name, values) => {
    const record = { ...uiDefaultSettings('midnight'), ...values } as Settings;
    await openWith(record);
    for (const key of sections) {
      await section(key);
      expect(document.querySelector('.settings-nav button.active')!.textContent).toBe(en(key));
      expect(document.querySelector('.settings-body')!.childElementCount).toBeGreaterThan(0);
    }
    await section('settings.terminal');
    fireEvent.click(box('settings.visualBell'));
    const saved = savedSettings().at(-1)!;
    const defaults = uiDefaultSettings('midnight');
    for (const [k, v] of Object.entries(defaults)) {
      const got = (saved as unknown as Record<string, unknown>)[k];
      if (typeof v === 'number') expect(Number.isFinite(got)).toBe(true);
      else if (Array.isArray(v)) expect(Array.isArray(got)).toBe(true);
      else expect(typeof got).toBe(typeof v);
    }
  });

  it('a failed save is shown in the window until a save succeeds', async () => {
    await openWith(uiDefaultSettings('midnight'));
    fakeHost.fail('save_settings', 'write /x/servers.toml: No space left on device (os error 28)');
    await section('settings.terminal');
    fireEvent.click(box('settings.visualBell'));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe(
        en('settings.saveFailed', { err: 'write /x/servers.toml: No space left on device (os error 28)' }),
      ),
    );
    fakeHost.reply('save_settings', null);
    fireEvent.click(box('settings.visualBell'));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });
});
