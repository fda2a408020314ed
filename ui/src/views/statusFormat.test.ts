import { formatCount, statusBadge, usageLabel } from './statusFormat';

const usage = {
  input: 1200,
  output: 300,
  cacheRead: 1_000_000,
  cacheWrite: 500,
  costUsd: 1.234,
  messages: 7,
  found: true,
};

describe('status bar texts', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [12_345, '12.3k'],
    [999_999, '1000.0k'],
    [1_500_000, '1.5M'],
  ])('formatCount(%i) = %s', (n, want) => expect(formatCount(n)).toBe(want));

  it('shows usage only with a found log and some cost or messages', () => {
    expect(usageLabel(null)).toBeNull();
    expect(usageLabel({ ...usage, found: false })).toBeNull();
    expect(usageLabel({ ...usage, costUsd: 0, messages: 0 })).toBeNull();
    expect(usageLabel({ ...usage, costUsd: 0 })).not.toBeNull();
    expect(usageLabel(usage)).toEqual({
      text: '✦ $1.23 · 1.0M',
      tooltip: '오늘 24h · in 1.2k / out 300 / cache 1.0M · 7 msg (근사치)',
    });
  });

  it.each([
    {
      pane: { status: 'connected', agentState: 'idle' },
      want: { key: 'status.connected', className: 'status-badge connected' },
    },
    { pane: { status: 'connected' }, want: { key: 'status.connected', className: 'status-badge connected' } },
    {
      pane: { status: 'connected', agentState: 'waiting' },
      want: { key: 'agent.waiting', className: 'status-badge agent-waiting' },
    },
    {
      pane: { status: 'closed', agentState: 'working' },
      want: { key: 'status.closed', className: 'status-badge closed' },
    },
  ])('badge of $pane.status/$pane.agentState', ({ pane, want }) => expect(statusBadge(pane)).toEqual(want));
});
