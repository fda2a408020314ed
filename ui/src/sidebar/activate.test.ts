import { describe, expect, it, vi } from 'vitest';
import { activationFor, runActivation, type ActivateDeps } from './activate';
import { srv } from './testServers';

describe('activationFor', () => {
  it.each([
    {
      name: 'local folder: titled by its last component, starts there and runs startup',
      server: srv({ id: '1', kind: 'local', name: 'x', path: 'C:\\work', startup: 'claude' }),
      want: { type: 'local', title: 'work', options: { cwd: 'C:\\work', startup: 'claude' } },
    },
    {
      name: 'local folder with trailing slash, no startup',
      server: srv({ id: '1', kind: 'local', path: '/home/me/api/' }),
      want: { type: 'local', title: 'api', options: { cwd: '/home/me/api/' } },
    },
    {
      name: 'local without folder: titled by name',
      server: srv({ id: '1', kind: 'local', name: 'scratch', path: '' }),
      want: { type: 'local', title: 'scratch', options: {} },
    },
    {
      name: 'local without folder or name',
      server: srv({ id: '1', kind: 'local', name: '', path: null }),
      want: { type: 'local', title: 'Local', options: {} },
    },
    { name: 'password entry asks first', server: srv({ id: '1', auth: 'password' }), want: { type: 'checkSecret' } },
    { name: 'key entry never asks', server: srv({ id: '1', auth: 'key' }), want: { type: 'ssh' } },
    { name: 'agent entry never asks', server: srv({ id: '1', auth: 'agent' }), want: { type: 'ssh' } },
  ])('$name', ({ server, want }) => expect(activationFor(server)).toEqual(want));
});

describe('runActivation', () => {
  const deps = (hasSecret: ActivateDeps['hasSecret']) => ({
    hasSecret: vi.fn(hasSecret),
    openSshTab: vi.fn(),
    openPasswordPrompt: vi.fn(),
    openLocalTab: vi.fn(),
  });
  const pw = srv({ id: 'p', auth: 'password', host: 'h' });

  it.each([
    { name: 'no stored secret: prompt', answer: () => Promise.resolve(false), prompt: 1, ssh: 0 },
    { name: 'stored secret: tab without password', answer: () => Promise.resolve(true), prompt: 0, ssh: 1 },
    { name: 'has_secret failing counts as stored', answer: () => Promise.reject('keyring get: x'), prompt: 0, ssh: 1 },
  ])('$name', async ({ answer, prompt, ssh }) => {
    const d = deps(answer);
    await runActivation(pw, d);
    expect(d.hasSecret).toHaveBeenCalledWith('p');
    expect(d.openPasswordPrompt).toHaveBeenCalledTimes(prompt);
    expect(d.openSshTab).toHaveBeenCalledTimes(ssh);
    if (ssh) expect(d.openSshTab).toHaveBeenCalledWith(pw);
  });

  it('a key entry opens without asking the back end', async () => {
    const d = deps(() => Promise.resolve(false));
    await runActivation(srv({ id: 'k' }), d);
    expect(d.hasSecret).not.toHaveBeenCalled();
    expect(d.openSshTab).toHaveBeenCalledTimes(1);
  });
});
