import { beforeEach, describe, expect, it } from 'vitest';
import type { Tab } from '../layout';
import {
  COLLAPSED_KEY,
  entryStatuses,
  filterServers,
  groupServers,
  loadCollapsed,
  sameGroup,
  saveCollapsed,
} from './list';
import { srv } from './testServers';

const servers = [
  srv({ id: 'a', name: 'webserver', host: '10.0.0.1' }),
  srv({ id: 'b', name: 'db', host: '10.0.0.2', tags: ['WEB-1'], folder: 'Prod' }),
  srv({ id: 'c', kind: 'local', name: 'site', path: '/home/me/web/site', folder: '' }),
  srv({ id: 'd', name: 'mail', host: 'mx.example', folder: 'Extra' }),
  srv({ id: 'e', name: 'cache', host: '10.0.0.9', folder: 'Prod' }),
];

describe('filterServers', () => {
  it.each([
    { name: 'trimmed and case-blind over name, tags and path', search: '  Web ', want: ['a', 'b', 'c'] },
    { name: 'host', search: '10.0.0.9', want: ['e'] },
    { name: 'empty keeps all in order', search: '   ', want: ['a', 'b', 'c', 'd', 'e'] },
    { name: 'no match', search: 'zzz', want: [] },
  ])('$name', ({ search, want }) => {
    expect(filterServers(servers, search).map((s) => s.id)).toEqual(want);
  });
});

describe('groupServers', () => {
  const ids = (g: ReturnType<typeof groupServers>) => ({
    ungrouped: g.ungrouped.map((s) => s.id),
    groups: g.groups.map((x) => [x.name, x.entries.map((s) => s.id), x.collapsed]),
  });

  it('lists configured folders first, then folders only entries name; empty folder is ungrouped', () => {
    const g = groupServers(servers, ['Prod', 'Empty'], '', new Set(['Prod']));
    expect(ids(g)).toEqual({
      ungrouped: ['a', 'c'],
      groups: [
        ['Prod', ['b', 'e'], true],
        ['Empty', [], false],
        ['Extra', ['d'], false],
      ],
    });
  });

  it('while searching hides empty groups and opens collapsed ones', () => {
    const filtered = filterServers(servers, 'web');
    const g = groupServers(filtered, ['Prod', 'Empty'], 'web', new Set(['Prod']));
    expect(ids(g)).toEqual({ ungrouped: ['a', 'c'], groups: [['Prod', ['b'], false]] });
  });
});

it('sameGroup treats a missing and an empty folder alike', () => {
  expect(sameGroup(servers[0], servers[2])).toBe(true);
  expect(sameGroup(servers[0], servers[1])).toBe(false);
  expect(sameGroup(servers[1], servers[4])).toBe(true);
});

it('entryStatuses: connected beats connecting beats idle; local and unnamed panes do not count', () => {
  const pane = (id: string, kind: 'ssh' | 'local', status: string, serverId?: string) => ({
    type: 'pane' as const,
    pane: { id, kind, status, serverId, title: id } as never,
  });
  const tabs: Tab[] = [
    {
      id: 't1',
      title: 'x',
      activePaneId: 'p1',
      layout: {
        type: 'split',
        id: 's',
        dir: 'row',
        ratio: 0.5,
        a: pane('p1', 'ssh', 'connected', 'a'),
        b: pane('p2', 'ssh', 'connecting', 'a'),
      },
    },
    { id: 't2', title: 'y', activePaneId: 'p3', layout: pane('p3', 'ssh', 'connecting', 'b') },
    { id: 't3', title: 'z', activePaneId: 'p4', layout: pane('p4', 'ssh', 'closed', 'd') },
    { id: 't4', title: 'w', activePaneId: 'p5', layout: pane('p5', 'local', 'connected', 'c') },
  ];
  const st = entryStatuses(tabs);
  expect(Object.fromEntries(st)).toEqual({ a: 'connected', b: 'connecting', d: 'idle' });
});

describe('collapsed groups in local storage', () => {
  beforeEach(() => localStorage.clear());
  it.each([
    { name: 'missing', raw: null, want: [] },
    { name: 'malformed', raw: '{nope', want: [] },
    { name: 'not a list', raw: '{"a":1}', want: [] },
    { name: 'a list', raw: '["Prod","Dev"]', want: ['Prod', 'Dev'] },
  ])('$name', ({ raw, want }) => {
    if (raw !== null) localStorage.setItem(COLLAPSED_KEY, raw);
    expect([...loadCollapsed()]).toEqual(want);
  });
  it('saves the whole set as a JSON list', () => {
    saveCollapsed(new Set(['A', 'B']));
    expect(localStorage.getItem(COLLAPSED_KEY)).toBe('["A","B"]');
  });
});
