import { describe, expect, it } from 'vitest';
import type { Tab } from '../layout';
import { srv } from '../sidebar/testServers';
import {
  captureStep,
  clampWindowPosition,
  clearTarget,
  parentFolder,
  pinnedLabel,
  shownStartupMode,
  startupModePatch,
} from './rules';

it.each([
  { startupMode: '', restoreSessions: true, want: 'pinned' },
  { startupMode: '', restoreSessions: false, want: 'none' },
  { startupMode: 'none', restoreSessions: true, want: 'none' },
  { startupMode: 'pinned', restoreSessions: false, want: 'pinned' },
  { startupMode: 'restore', restoreSessions: false, want: 'restore' },
  { startupMode: 'anything', restoreSessions: false, want: 'restore' },
])('startup mode "$startupMode" with restore $restoreSessions shows $want', ({ want, ...s }) =>
  expect(shownStartupMode(s)).toBe(want),
);

it('choosing a startup mode writes restoreSessions true only for restore', () => {
  expect(startupModePatch('none')).toEqual({ startupMode: 'none', restoreSessions: false });
  expect(startupModePatch('pinned')).toEqual({ startupMode: 'pinned', restoreSessions: false });
  expect(startupModePatch('restore')).toEqual({ startupMode: 'restore', restoreSessions: true });
});

describe('captureStep', () => {
  const ev = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    ...mods,
  });
  it.each([
    { name: 'Escape cancels', e: ev('Escape', { ctrlKey: true }), combo: 'ctrl+escape', want: { type: 'cancel' } },
    { name: 'lone modifier', e: ev('Control', { ctrlKey: true }), combo: null, want: { type: 'ignore' } },
    { name: 'Shift+K', e: ev('K'), combo: 'shift+k', want: { type: 'ignore' } },
    {
      name: 'Ctrl+Shift+K',
      e: ev('K', { ctrlKey: true }),
      combo: 'ctrl+shift+k',
      want: { type: 'accept', combo: 'ctrl+shift+k' },
    },
    { name: 'Meta+K', e: ev('k', { metaKey: true }), combo: 'ctrl+k', want: { type: 'accept', combo: 'ctrl+k' } },
    { name: 'Alt+X', e: ev('x', { altKey: true }), combo: 'alt+x', want: { type: 'accept', combo: 'alt+x' } },
  ])('$name', ({ e, combo, want }) => expect(captureStep(e, combo)).toEqual(want));
});

it('pinned rows name the plain shell, an entry, or the bare id of a deleted one', () => {
  const servers = [
    srv({ id: 'a', name: 'web' }),
    srv({ id: 'b', host: 'h2' }),
    srv({ id: 'c', kind: 'local', path: '/p' }),
  ];
  expect(['local', 'a', 'b', 'c', 'gone'].map((id) => pinnedLabel(id, servers))).toEqual([
    'Local Shell',
    'web',
    'h2',
    '/p',
    'gone',
  ]);
});

describe('clearTarget', () => {
  const tab = (kind: 'ssh' | 'local', serverId?: string, host?: string): Tab => ({
    id: 't',
    title: 't',
    activePaneId: 'p',
    layout: { type: 'pane', pane: { id: 'p', kind, serverId, host, title: 't', status: 'connected' } },
  });
  it.each([
    { name: 'no tab', tabs: [], active: null, want: null },
    { name: 'local pane', tabs: [tab('local')], active: 't', want: null },
    { name: 'ssh pane without server id', tabs: [tab('ssh', undefined, 'h')], active: 't', want: null },
    {
      name: 'ssh pane',
      tabs: [tab('ssh', 's1', 'web.example')],
      active: 't',
      want: { serverId: 's1', name: 'web.example' },
    },
    {
      name: 'ssh pane without host',
      tabs: [tab('ssh', 's1', '')],
      active: 't',
      want: { serverId: 's1', name: 'server' },
    },
  ])('$name', ({ tabs, active, want }) => expect(clearTarget(tabs, active)).toEqual(want));
});

it.each([
  { path: 'C:\\Users\\me\\servers.toml', want: 'C:\\Users\\me' },
  { path: '/home/me/.config/morvalen/servers.toml', want: '/home/me/.config/morvalen' },
  { path: '/servers.toml', want: '/' },
])('the folder of $path is $want', ({ path, want }) => expect(parentFolder(path)).toBe(want));

it('the settings window is kept reachable while dragged', () => {
  expect(clampWindowPosition(-1000, -50, 1200, 800)).toEqual({ left: -260, top: 0 });
  expect(clampWindowPosition(5000, 5000, 1200, 800)).toEqual({ left: 1120, top: 756 });
  expect(clampWindowPosition(300, 200, 1200, 800)).toEqual({ left: 300, top: 200 });
});
