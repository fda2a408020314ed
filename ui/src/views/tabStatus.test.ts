import type { LayoutNode, Pane, Tab } from '../layout';
import type { Server } from '../types';
import { listDot, pinKey, tabDot, tabKind, tabTooltip } from './tabStatus';

const pane = (id: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'ssh',
  title: id,
  status: 'connecting',
  ...extra,
});
const leaf = (p: Pane): LayoutNode => ({ type: 'pane', pane: p });
const split = (a: Pane, b: Pane): LayoutNode => ({
  type: 'split',
  id: 's',
  dir: 'row',
  ratio: 0.5,
  a: leaf(a),
  b: leaf(b),
});
const tab = (layout: LayoutNode, activePaneId: string): Tab => ({ id: 't', title: 'web', layout, activePaneId });

describe('tab status', () => {
  it.each([
    {
      name: 'worst agent state of connected panes',
      t: tab(
        split(
          pane('a', { status: 'connected', agentState: 'working' }),
          pane('b', { status: 'connected', agentState: 'waiting' }),
        ),
        'a',
      ),
      dot: 'agent-waiting',
      list: 'agent-waiting',
    },
    {
      name: 'stalled beats everything',
      t: tab(
        split(
          pane('a', { status: 'connected', agentState: 'stalled' }),
          pane('b', { status: 'closed', agentState: 'waiting' }),
        ),
        'b',
      ),
      dot: 'agent-stalled',
      list: 'agent-stalled',
    },
    {
      name: 'connected without agent is idle',
      t: tab(leaf(pane('a', { status: 'connected' })), 'a'),
      dot: 'agent-idle',
      list: 'agent-idle',
    },
    {
      name: 'nothing connected shows the active pane status',
      t: tab(split(pane('a', { status: 'connecting' }), pane('b', { status: 'error' })), 'b'),
      dot: 'error',
      list: 'closed',
    },
    {
      name: 'active pane missing',
      t: tab(leaf(pane('a', { status: 'closed' })), 'gone'),
      dot: 'connecting',
      list: 'closed',
    },
  ])('$name', ({ t, dot, list }) => {
    expect(tabDot(t)).toBe(dot);
    expect(listDot(t)).toBe(list);
  });

  it('kind, pin key and tooltip', () => {
    const servers = [{ id: 'srv' } as Server];
    const local = tab(leaf(pane('a', { kind: 'local', cwd: '/home/me' })), 'a');
    expect(tabKind(local)).toBe('local');
    expect(tabKind(tab(leaf(pane('a')), 'gone'))).toBe('local');
    expect(pinKey(local, servers)).toBe('local');
    expect(pinKey(tab(leaf(pane('a', { serverId: 'srv' })), 'a'), servers)).toBe('srv');
    expect(pinKey(tab(leaf(pane('a', { serverId: 'adhoc-1-h' })), 'a'), servers)).toBeNull();
    expect(tabTooltip(local)).toBe('web — /home/me');
    expect(tabTooltip(tab(leaf(pane('a')), 'a'))).toBe('web');
  });
});
