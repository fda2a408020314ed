import {
  baseName,
  findPane,
  firstPane,
  listPanes,
  loadTabSummary,
  makeLocalPane,
  makeSshPane,
  removePane,
  saveTabSummary,
  setRatio,
  splitPane,
  summarizeTabs,
  updatePane,
  TABS_KEY,
  type LayoutNode,
  type Pane,
  type Tab,
} from './layout';
import type { Server } from './types';

const p = (id: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'local',
  title: id,
  status: 'connecting',
  ...extra,
});
const leaf = (id: string, extra?: Partial<Pane>): LayoutNode => ({ type: 'pane', pane: p(id, extra) });
const split = (id: string, a: LayoutNode, b: LayoutNode, dir: 'row' | 'col' = 'row', ratio = 0.5): LayoutNode => ({
  type: 'split',
  id,
  dir,
  ratio,
  a,
  b,
});
const ids = (n: LayoutNode | null) => (n ? listPanes(n).map((x) => x.id) : null);

// (A | (B / C))
const tree = split('s1', leaf('A'), split('s2', leaf('B'), leaf('C'), 'col', 0.3), 'row', 0.7);

describe('tree functions', () => {
  it('lists and finds depth first, first child before second', () => {
    expect(ids(tree)).toEqual(['A', 'B', 'C']);
    expect(firstPane(tree).id).toBe('A');
    expect(findPane(tree, 'C')?.id).toBe('C');
    expect(findPane(tree, 'X')).toBeNull();
  });

  it.each([
    { name: 'the only pane', node: leaf('A'), remove: 'A', want: null },
    { name: 'a pane not in the tree', node: tree, remove: 'X', want: tree },
    {
      name: 'the first child of the root',
      node: tree,
      remove: 'A',
      want: split('s2', leaf('B'), leaf('C'), 'col', 0.3),
    },
    {
      name: 'one child of a nested split',
      node: tree,
      remove: 'B',
      want: split('s1', leaf('A'), leaf('C'), 'row', 0.7),
    },
  ])('removePane of $name', ({ node, remove, want }) => {
    expect(removePane(node, remove)).toEqual(want);
  });

  it('removePane moves the sibling subtree up unchanged', () => {
    const rest = removePane(tree, 'A');
    expect(rest).toBe((tree as Extract<LayoutNode, { type: 'split' }>).b);
  });

  it('splitPane nests a split in place of a second child and keeps the outer ratio', () => {
    const out = splitPane(tree, 'C', p('D'), 'row', 's3');
    expect(out).toEqual(
      split(
        's1',
        leaf('A'),
        split('s2', leaf('B'), split('s3', leaf('C'), leaf('D'), 'row', 0.5), 'col', 0.3),
        'row',
        0.7,
      ),
    );
    // untouched nodes are shared
    expect((out as any).a).toBe((tree as any).a);
  });

  it.each([
    { ratio: 0.05, want: 0.1 },
    { ratio: 0.1, want: 0.1 },
    { ratio: 0.42, want: 0.42 },
    { ratio: 0.9, want: 0.9 },
    { ratio: 0.95, want: 0.9 },
  ])('setRatio($ratio) stores $want on the named split only', ({ ratio, want }) => {
    const out = setRatio(tree, 's2', ratio) as any;
    expect(out.b.ratio).toBe(want);
    expect(out.ratio).toBe(0.7);
  });

  it('updatePane merges a patch, and a field patched to undefined is absent', () => {
    const t = split('s', leaf('A', { agentState: 'working' }), leaf('B'));
    const out = updatePane(t, 'A', { agentState: undefined, status: 'connected' });
    const a = findPane(out, 'A')!;
    expect(a.status).toBe('connected');
    expect('agentState' in a).toBe(false);
    expect((out as any).b).toBe((t as any).b);
    expect(updatePane(t, 'X', { status: 'error' })).toEqual(t);
  });
});

describe('constructors and paths', () => {
  const server = { id: 'srv', name: '', host: 'h.example', user: 'me' } as Server;

  it('makeSshPane titles by name, else host', () => {
    const pane = makeSshPane(server);
    expect(pane).toMatchObject({
      kind: 'ssh',
      serverId: 'srv',
      host: 'h.example',
      user: 'me',
      title: 'h.example',
      status: 'connecting',
    });
    expect(makeSshPane({ ...server, name: 'web' }).title).toBe('web');
  });

  it('makeLocalPane carries folder and startup only when given', () => {
    expect(makeLocalPane('Local')).not.toHaveProperty('launchCwd');
    expect(makeLocalPane('app', { cwd: '/src/app', startup: 'claude' })).toMatchObject({
      launchCwd: '/src/app',
      launchStartup: 'claude',
    });
  });

  it('ids keep counting up', () => {
    const a = Number(makeLocalPane('x').id.slice(5));
    const b = Number(makeLocalPane('y').id.slice(5));
    expect(b).toBe(a + 1);
  });

  it.each([
    ['C:\\dev\\app\\', 'app'],
    ['/home/me/src', 'src'],
    ['C:\\', 'C:'],
    ['/', ''],
    ['relative', 'relative'],
    ['/mixed\\sep/end//', 'end'],
  ])('baseName(%s) = %s', (path, want) => {
    expect(baseName(path)).toBe(want);
  });
});

describe('tab summary', () => {
  beforeEach(() => localStorage.clear());
  const tab = (id: string, title: string, layout: LayoutNode): Tab => ({
    id,
    title,
    layout,
    activePaneId: firstPane(layout).id,
  });

  it('summarises the first pane of each tab with the tab title', () => {
    const tabs = [
      tab('t1', 'web ·2', leaf('A', { kind: 'ssh', serverId: 's1' })),
      tab('t2', 'renamed', leaf('B')),
      tab('t3', 'mixed', split('s', leaf('C', { kind: 'ssh', serverId: 's2' }), leaf('D'))),
    ];
    expect(summarizeTabs(tabs)).toEqual([
      { kind: 'ssh', serverId: 's1', title: 'web ·2' },
      { kind: 'local', title: 'renamed' },
      { kind: 'ssh', serverId: 's2', title: 'mixed' },
    ]);
    saveTabSummary(tabs);
    expect(Object.keys(JSON.parse(localStorage.getItem(TABS_KEY)!)[1])).toEqual(['kind', 'title']);
    expect(loadTabSummary()).toEqual(summarizeTabs(tabs));
  });

  it.each([
    { name: 'missing', stored: null, want: [] },
    { name: 'not JSON', stored: '{oops', want: [] },
    { name: 'not a list', stored: '{"kind":"ssh"}', want: [] },
    { name: 'null', stored: 'null', want: [] },
    {
      name: 'a list with unusable entries',
      stored: JSON.stringify([
        null,
        7,
        'local',
        [],
        { kind: 'ssh', title: 'no server id' },
        { kind: 'ssh', serverId: 5, title: 'bad id' },
        { kind: 'local' },
        { kind: 'local', title: 3 },
        { kind: 'local', title: 'ok' },
        { kind: 'ssh', serverId: 's1', title: 'web' },
      ]),
      want: [
        { kind: 'local', title: 'ok' },
        { kind: 'ssh', serverId: 's1', title: 'web' },
      ],
    },
  ])('loadTabSummary of a $name entry', ({ stored, want }) => {
    if (stored !== null) localStorage.setItem(TABS_KEY, stored);
    expect(loadTabSummary()).toEqual(want);
  });
});
