import { makeAdhocServer, newLocalServer, newSshServer, parseQuickConnect } from './servers';

describe('parseQuickConnect', () => {
  it.each([
    ['me@host', { user: 'me', host: 'host', port: 22 }],
    ['  me@10.0.0.5:2222 \t', { user: 'me', host: '10.0.0.5', port: 2222 }],
    ['do:main@h', { user: 'do:main', host: 'h', port: 22 }],
    ['me@h:0', { user: 'me', host: 'h', port: 0 }],
    ['me@h:70000', { user: 'me', host: 'h', port: 70000 }],
    ['me@h:', null],
    ['me@h:ab', null],
    ['me@h:22:33', null],
    ['me @h', null],
    ['me@ho st', null],
    ['a@b@c', null],
    ['@h', null],
    ['me@', null],
    ['host', null],
    ['', null],
  ])('%j gives %j', (text, want) => {
    expect(parseQuickConnect(text)).toEqual(want);
  });
});

describe('server templates', () => {
  it('a quick-connect record carries a counted adhoc id and is never marked for saving', () => {
    const a = makeAdhocServer({ user: 'me', host: 'h', port: 2200 });
    const b = makeAdhocServer({ user: 'me', host: 'h', port: 22 });
    expect(a).toEqual({
      id: a.id,
      kind: 'ssh',
      name: 'me@h',
      host: 'h',
      port: 2200,
      user: 'me',
      auth: 'password',
      keyRef: '',
      jump: null,
      term: 'xterm-256color',
      startup: '',
      applyMorvPreset: true,
      tags: [],
    });
    expect(a.id).toMatch(/^adhoc-\d+-h$/);
    expect(Number(b.id.split('-')[1])).toBe(Number(a.id.split('-')[1]) + 1);
    expect(a).not.toHaveProperty('folder');
  });

  it('new SSH and local templates are fresh records with the fields of the table', () => {
    const s = newSshServer();
    expect(s).toMatchObject({ id: '', kind: 'ssh', port: 22, auth: 'key', jump: null, applyMorvPreset: true });
    expect(s).not.toHaveProperty('path');
    expect(newLocalServer()).toMatchObject({
      id: '',
      kind: 'local',
      path: '',
      auth: 'password',
      applyMorvPreset: false,
    });
    s.tags.push('x');
    expect(newSshServer().tags).toEqual([]);
  });
});
