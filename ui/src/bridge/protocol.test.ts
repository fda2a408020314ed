// @vitest-environment node
import { readFileSync } from 'node:fs';
import {
  AUTOMATION_MARK,
  AUTOMATION_ON,
  HELD_EVENTS,
  MESSAGE_HANDLER,
  TOKEN_MARK,
  type AckMessage,
  type AnswerItem,
  type CallMessage,
  type EventItem,
  type HostApi,
  type ItemList,
  type ListeningMessage,
  type Reply,
} from './protocol';

// The host's names for the same, as its header gives them.
const header = readFileSync(new URL('../../../src/host/bridge_protocol.hpp', import.meta.url), 'utf8');
const names = new Map(
  [...header.matchAll(/constexpr std::string_view (k\w+) =\s*"((?:[^"\\]|\\.)*)";/g)].map((m) => [m[1], m[2]]),
);
const keys = (o: object) => Object.keys(o);

describe('bridge protocol', () => {
  it('names every mark, message and member as the host does', () => {
    // Samples of each shape with every member, so that a member added on one side fails here.
    const call: Required<CallMessage> = { t: '', id: '', cmd: '', args: null };
    const ack: Required<AckMessage> = { t: '', ack: {} };
    const listening: Required<ListeningMessage> = { t: '', listening: '' };
    const list: Required<ItemList<never>> = { items: {}, count: 0 };
    const event: Required<EventItem> = { e: '', d: null, j: '' };
    const answer: Required<AnswerItem> = { i: '', r: '' };
    const replies: Reply[] = [
      { ok: true, value: null },
      { ok: false, error: '' },
    ];
    const table: [string[], unknown[]][] = [
      [
        ['kMessageHandler', 'kTokenMark', 'kAutomationMark', 'kAutomationOn'],
        [MESSAGE_HANDLER, TOKEN_MARK, AUTOMATION_MARK, AUTOMATION_ON],
      ],
      [['kHeldEvent'], [...HELD_EVENTS]],
      [['kToken', 'kCallId', 'kCommand', 'kArgs'], keys(call)],
      [['kToken', 'kAck'], keys(ack)],
      [['kToken', 'kListening'], keys(listening)],
      [['kItems', 'kCount'], keys(list)],
      [['kEventName', 'kEventValue', 'kEventJson'], keys(event)],
      [['kAnswerId', 'kAnswerReply'], keys(answer)],
      [['kReplyOk', 'kReplyValue', 'kReplyOk', 'kReplyError'], replies.flatMap(keys)],
    ];
    for (const [cpp, ts] of table) expect(cpp.map((k) => names.get(k))).toEqual(ts);
  });

  it('calls into the page only what the page bridge offers, with the arguments the host gives', () => {
    const offered: (keyof HostApi)[] = ['emitItems', 'answerItems', 'hasListener'];
    for (const k of ['kEmitItems', 'kAnswerItems', 'kListensForClose']) {
      const body = names.get(k) ?? '';
      const called = [...body.matchAll(/__morvalen_host\?\.(\w+)\(([^)]*)\)/g)];
      expect(called.length, k).toBeGreaterThan(0);
      for (const [, fn, args] of called) {
        expect(offered).toContain(fn);
        if (fn !== 'hasListener') expect(args).toBe(`${names.get('kItems')}, ${names.get('kCount')}`);
      }
    }
  });
});
