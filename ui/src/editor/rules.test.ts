import { describe, expect, it } from 'vitest';
import { srv } from '../sidebar/testServers';
import { jumpChoices, portFromInput, presetsFor, recordToSave, saveProblem, withPickedFolder } from './rules';

it.each([
  { text: '', want: 22 },
  { text: 'abc', want: 22 },
  { text: '0', want: 22 },
  { text: '2222', want: 2222 },
  { text: '-5', want: -5 },
  { text: '22.5', want: 22.5 },
  { text: '70000', want: 70000 },
])('port input "$text" stores $want', ({ text, want }) => expect(portFromInput(text)).toBe(want));

it('presets: local entries get the five that need no server tools, SSH all eight in order', () => {
  expect(presetsFor('local').map((p) => p.command)).toEqual([
    'claude',
    'claude --continue',
    'codex',
    'gemini',
    'aider',
  ]);
  expect(presetsFor('ssh').map((p) => p.command)).toEqual([
    'claude',
    'claude --continue',
    'tmux new -A -s main claude',
    'tmux new -A -s main',
    'codex',
    'gemini',
    'aider',
    'htop',
  ]);
});

describe('jumpChoices', () => {
  const servers = [
    srv({ id: 'self', name: 'me', host: 'h0' }),
    srv({ id: 'a', name: 'bastion', host: 'b.example', user: 'ops' }),
    srv({ id: 'l', kind: 'local', name: 'folder', path: '/x' }),
    srv({ id: 'b', name: '', host: 'inner', jump: 'a' }),
    srv({ id: 'c', name: 'via-self', host: 'c', jump: 'self' }),
    srv({ id: 'd', name: 'via-c', host: 'd', jump: 'c' }),
    srv({ id: 'e', name: 'loop1', host: 'e', jump: 'f' }),
    srv({ id: 'f', name: 'loop2', host: 'f', jump: 'e' }),
    srv({ id: '', name: 'unsaved', host: 'u' }),
  ];

  it('offers saved SSH entries other than itself and refuses those that lead back to it or loop', () => {
    expect(jumpChoices(servers, servers[0])).toEqual([
      { id: 'a', label: 'bastion (ops@b.example)' },
      { id: 'b', label: 'inner (me@inner)' },
    ]);
  });

  it('a new record (no id) can pick anything that does not loop', () => {
    expect(jumpChoices(servers, srv({ id: '' })).map((c) => c.id)).toEqual(['self', 'a', 'b', 'c', 'd']);
  });
});

it.each([
  { name: 'local without folder', rec: srv({ id: '', kind: 'local', path: '' }), want: 'server.requireFolder' },
  { name: 'local with folder, no name', rec: srv({ id: '', kind: 'local', path: '/x' }), want: null },
  { name: 'ssh without user', rec: srv({ id: '', host: 'h', user: '' }), want: 'server.requireHostUser' },
  { name: 'ssh without host', rec: srv({ id: '', host: '', user: 'u' }), want: 'server.requireHostUser' },
  { name: 'ssh with blanks is not trimmed', rec: srv({ id: '', host: ' ', user: ' ' }), want: null },
])('save check: $name', ({ rec, want }) => expect(saveProblem(rec)).toBe(want));

it('a local entry without a name is saved under its folder name', () => {
  expect(recordToSave(srv({ id: '', kind: 'local', path: 'D:\\src\\api\\' })).name).toBe('api');
  expect(recordToSave(srv({ id: '', kind: 'local', name: 'keep', path: '/a/b' })).name).toBe('keep');
  expect(recordToSave(srv({ id: '', kind: 'ssh', host: 'h' })).name).toBe('');
});

it('picking a folder fills an empty name only', () => {
  expect(withPickedFolder(srv({ id: '', kind: 'local' }), '/home/me/proj')).toMatchObject({
    path: '/home/me/proj',
    name: 'proj',
  });
  expect(withPickedFolder(srv({ id: '', kind: 'local', name: 'x' }), '/home/me/proj').name).toBe('x');
});
