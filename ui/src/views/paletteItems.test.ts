import { translate } from '../resources/i18n';
import type { Server } from '../types';
import { buildPaletteItems, filterPaletteItems, type PaletteActions } from './paletteItems';

const t = (key: string, values?: Record<string, string | number>) => translate('en', key, values);
const noop = () => {};
const actions: PaletteActions = {
  newLocal: noop,
  addServer: noop,
  openSettings: noop,
  splitRight: noop,
  splitDown: noop,
  broadcast: noop,
  agentLog: noop,
  toggleSidebar: noop,
  openServer: noop,
  setTheme: noop,
};
const servers = [
  { id: 'a', kind: 'ssh', name: 'web', host: 'web.example.org', user: 'deploy' },
  { id: 'b', kind: 'ssh', name: '', host: 'db.internal', user: 'root' },
  { id: 'c', kind: 'local', name: 'repo', host: '', user: '', path: '/home/me/repo' },
] as Server[];
const items = buildPaletteItems(t, servers, actions);
const ids = (q: string) => filterPaletteItems(items, q).map((i) => i.id);

describe('palette items', () => {
  it('lists actions, servers and themes in order', () => {
    expect(ids('').slice(0, 11)).toEqual([
      'new-local',
      'new-server',
      'open-settings',
      'split-right',
      'split-down',
      'broadcast',
      'agent-log',
      'toggle-sidebar',
      'srv-a',
      'srv-b',
      'srv-c',
    ]);
    expect(ids('').length).toBe(11 + 12);
    expect(items.find((i) => i.id === 'srv-b')?.label).toBe(t('palette.connect', { name: 'db.internal' }));
    expect(items.find((i) => i.id === 'srv-c')?.hint).toBe('/home/me/repo');
    expect(items.find((i) => i.id === 'split-right')?.hint).toBe('Ctrl+Shift+\\');
  });

  it.each([
    { q: 'ctrl+', want: ['new-local', 'open-settings', 'split-right', 'split-down', 'toggle-sidebar'] },
    { q: '  DB.INT ', want: ['srv-b'] },
    { q: 'deploy@', want: ['srv-a'] },
    { q: 'nothing-like-this', want: [] },
  ])('filter "$q"', ({ q, want }) => expect(ids(q)).toEqual(want));

  it('"theme" keeps only the theme entries', () => {
    expect(ids('theme').every((id) => id.startsWith('theme-'))).toBe(true);
    expect(ids('theme').length).toBe(12);
  });
});
