import {
  AgentDetector,
  AgentMonitor,
  Notifier,
  classifyOutput,
  formatAgentLog,
  readAgentLog,
  registerAgentLog,
  stripAnsi,
  unregisterAgentLog,
  type AgentState,
  type DetectSettings,
} from './agent';

const enc = (s: string) => new TextEncoder().encode(s);

describe('stripAnsi', () => {
  it.each([
    { name: 'colour CSI', in: '\x1b[31mred\x1b[0m', want: 'red' },
    { name: 'private mode CSI', in: 'a\x1b[?2004hb', want: 'ab' },
    { name: 'CSI with intermediate', in: 'a\x1b[2 qb', want: 'ab' },
    { name: 'OSC ended by BEL', in: '\x1b]0;title\x07text', want: 'text' },
    { name: 'OSC ended by ST', in: '\x1b]7;file:///tmp\x1b\\x', want: 'x' },
    { name: 'two-character escape', in: 'a\x1bMb\x1b=c', want: 'ab\x1b=c' },
    { name: 'CSI with > stays', in: 'a\x1b[>4;1mb', want: 'a\x1b[>4;1mb' },
    { name: 'cut CSI stays', in: 'a\x1b[3', want: 'a\x1b[3' },
  ])('$name', ({ in: input, want }) => expect(stripAnsi(input)).toBe(want));
});

describe('classifyOutput', () => {
  it.each([
    {
      name: 'braille spinner',
      chunk: '\u280b Working',
      want: { working: true, strong: false, waiting: false, reason: 'spinner' },
    },
    {
      name: 'star spinner',
      chunk: '\u273B',
      want: { working: true, strong: false, waiting: false, reason: 'spinner' },
    },
    {
      name: 'esc to interrupt',
      chunk: '(esc to interrupt)',
      want: { working: true, strong: true, waiting: false, reason: 'agent-cue' },
    },
    {
      name: 'token counter',
      chunk: '\u2191 1.2k tokens',
      want: { working: true, strong: true, waiting: false, reason: 'agent-cue' },
    },
    {
      name: 'y/n question',
      chunk: 'overwrite file? (y/N)',
      want: { working: false, strong: false, waiting: true, reason: 'prompt' },
    },
    {
      name: 'numbered choice',
      chunk: '\u276F 1. Yes',
      want: { working: false, strong: false, waiting: true, reason: 'prompt' },
    },
    {
      name: 'continue? at line end',
      chunk: 'Continue?  \nnext',
      want: { working: false, strong: false, waiting: true, reason: 'prompt' },
    },
    {
      name: 'prompt hidden by working',
      chunk: '\u280b Do you want to proceed?',
      want: { working: true, strong: false, waiting: false, reason: 'spinner' },
    },
    { name: 'plain output', chunk: 'ls -la\r\n', want: { working: false, strong: false, waiting: false, reason: '' } },
  ])('$name', ({ chunk, want }) => expect(classifyOutput(chunk, stripAnsi(chunk))).toEqual(want));

  it('the case-sensitive arrow pattern wants U+276F and a digit', () => {
    expect(classifyOutput('> 1. x', '> 1. x').waiting).toBe(false);
  });
});

describe('AgentDetector.feed', () => {
  it('finds a cue split across chunks in the buffer', () => {
    const d = new AgentDetector();
    d.feed(enc('esc to int'), 1);
    expect(d.agentSeen).toBe(false);
    d.feed(enc('errupt'), 2);
    expect(d.agentSeen).toBe(true);
    expect(d.lastActivity).toBe(2);
    expect(d.reason).toBe('agent-cue');
  });

  it('completes a UTF-8 character split between chunks', () => {
    const d = new AgentDetector();
    const bytes = enc('\u280b');
    d.feed(bytes.slice(0, 1), 1);
    d.feed(bytes.slice(1), 2);
    expect(d.buffer).toBe('\u280b');
    expect(d.reason).toBe('spinner');
    expect(d.agentSeen).toBe(false);
  });

  it('keeps an escape split across chunks as text and bounds the buffer', () => {
    const d = new AgentDetector();
    d.feed(enc('a\x1b[3'), 1);
    d.feed(enc('1mb'), 2);
    expect(d.buffer).toBe('a\x1b[31mb');
    d.feed(enc('x'.repeat(2500)), 3);
    expect(d.buffer.length).toBe(2000);
  });

  it('a large chunk leaves the same buffer as the whole text would, and a cue split after it counts', () => {
    const lines: string[] = [];
    for (let i = 0; i < 20000; i++)
      lines.push(`\x1b[3${i % 8}m[${i}]\x1b[0m \u7d42\u7aef line ${i}\x1b]0;t${i}\x07\r\n`);
    const text = lines.join('') + 'esc to int';
    const d = new AgentDetector();
    d.feed(enc(text), 1);
    expect(d.buffer).toBe(stripAnsi(text).slice(-2000));
    expect(d.agentSeen).toBe(false);
    d.feed(enc('errupt'), 2);
    expect(d.agentSeen).toBe(true);
    expect(d.lastActivity).toBe(2);
  });

  it('a large chunk made mostly of escapes still fills the buffer from its end', () => {
    const text = 'x'.repeat(3000) + '\x1b[1m\x1b[0m'.repeat(20000) + 'tail';
    const d = new AgentDetector();
    d.feed(enc(text), 1);
    expect(d.buffer).toBe(stripAnsi(text).slice(-2000));
  });

  it('a cue pushed out by 2000 newer code units no longer counts', () => {
    const d = new AgentDetector();
    d.feed(enc('esc to interrupt'), 1);
    d.feed(enc('y'.repeat(2000)), 5000);
    expect(d.lastActivity).toBe(1);
  });
});

describe('state timeline', () => {
  const PANE = 'pane-1';
  let now = 0;
  let states: (AgentState | undefined)[];
  let notes: { title: string; body: string; key: string }[];
  let settings: DetectSettings | null;
  let monitor: AgentMonitor;

  beforeEach(() => {
    vi.useFakeTimers();
    now = 1_000_000;
    vi.setSystemTime(now);
    states = [];
    notes = [];
    settings = null;
    monitor = new AgentMonitor(PANE, {
      now: () => Date.now(),
      settings: () => settings,
      setAgentState: (s) => states.push(s),
      tabTitle: () => 'web',
      translate: (k) => k,
      notify: (title, body, key) => notes.push({ title, body, key }),
    });
    monitor.setStatus('connected');
  });
  afterEach(() => {
    monitor.stop();
    vi.useRealTimers();
  });

  it('working, idle after 4 s, stalled after 120 s with one notification', () => {
    monitor.feed(enc('\u2722 Thinking\u2026 (esc to interrupt)'));
    vi.advanceTimersByTime(1500);
    expect(states).toEqual(['working']);
    vi.advanceTimersByTime(4000); // 5.5 s after the chunk
    expect(states).toEqual(['working', 'idle']);
    vi.advanceTimersByTime(120_000);
    expect(states).toEqual(['working', 'idle', 'stalled']);
    vi.advanceTimersByTime(60_000);
    expect(notes).toEqual([{ title: 'notify.stalled', body: 'web', key: 'stall-pane-1' }]);
  });

  it('a spinner alone never stalls and never notifies with agents-only', () => {
    monitor.feed(enc('\u280b'));
    vi.advanceTimersByTime(200_000);
    expect(states).toEqual(['working', 'idle']);
    expect(notes).toEqual([]);
  });

  it('a shell question waits, typing clears it, the echo sets it again', () => {
    settings = { notifyAgentsOnly: false };
    monitor.feed(enc('overwrite x.txt? (y/n) '));
    vi.advanceTimersByTime(1500);
    expect(states).toEqual(['waiting']);
    expect(notes).toEqual([{ title: 'notify.waiting', body: 'web', key: 'wait-pane-1' }]);
    monitor.userInput();
    vi.advanceTimersByTime(1500);
    expect(states).toEqual(['waiting', 'working']);
    monitor.feed(enc('y'));
    vi.advanceTimersByTime(1500);
    expect(states).toEqual(['waiting', 'working', 'waiting']);
    // the throttle lives in the notifier, not here: each entry into waiting asks for one
    expect(notes.length).toBe(2);
  });

  it('detection off removes the state; on again resumes from the kept flags', () => {
    monitor.feed(enc('esc to interrupt'));
    vi.advanceTimersByTime(1500);
    settings = { agentDetect: false };
    vi.advanceTimersByTime(3000);
    expect(states).toEqual(['working', undefined]);
    settings = {};
    vi.advanceTimersByTime(130_000);
    expect(states).toEqual(['working', undefined, 'stalled']);
  });

  it('ticks only while connected', () => {
    monitor.setStatus('connecting');
    monitor.feed(enc('esc to interrupt'));
    vi.advanceTimersByTime(1500);
    expect(states).toEqual([]);
    monitor.setStatus('connected');
    vi.advanceTimersByTime(1500);
    expect(states).toEqual(['working']);
  });
});

describe('Notifier', () => {
  function facility(answer: boolean | 'throws') {
    const shown: { title: string; body: string }[] = [];
    let asked = 0;
    const ask = async () => {
      asked++;
      if (answer === 'throws') throw new Error('no notifications');
      return answer;
    };
    return { ask, show: (title: string, body: string) => void shown.push({ title, body }), shown, asked: () => asked };
  }

  it('throttles per key for 10 s and keeps kinds apart', async () => {
    let t = 50_000;
    const f = facility(true);
    const n = new Notifier(() => t, f.ask, f.show);
    await n.notifyThrottled('Waiting', 'web', 'wait-pane-1');
    t += 9_999;
    await n.notifyThrottled('Waiting', 'web', 'wait-pane-1');
    await n.notifyThrottled('Stalled', 'web', 'stall-pane-1');
    t += 2;
    await n.notifyThrottled('Waiting', 'web', 'wait-pane-1');
    expect(f.shown).toEqual([
      { title: 'Waiting', body: 'web' },
      { title: 'Stalled', body: 'web' },
      { title: 'Waiting', body: 'web' },
    ]);
  });

  it.each([false, 'throws' as const])('asks once; a refusal (%s) counts for the throttle and stays', async (answer) => {
    let t = 0;
    const f = facility(answer);
    const n = new Notifier(() => t, f.ask, f.show);
    await Promise.all([n.ensurePermission(), n.ensurePermission()]);
    await n.notifyThrottled('a', '', 'k');
    t += 20_000;
    await n.notifyThrottled('a', '', 'k');
    expect(f.asked()).toBe(1);
    expect(f.shown).toEqual([]);
  });
});

describe('agent log', () => {
  it('reads a registered pane and null for an unknown one', () => {
    const d = new AgentDetector();
    d.feed(enc('\x1b[1mesc to interrupt\x1b[0m'), 1);
    registerAgentLog('pane-7', () => d.snapshot());
    expect(formatAgentLog(readAgentLog('pane-7')!)).toBe('state=idle reason=agent-cue\n---\nesc to interrupt');
    unregisterAgentLog('pane-7');
    expect(readAgentLog('pane-7')).toBeNull();
  });
});
