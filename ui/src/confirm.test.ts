import { vi } from 'vitest';
vi.mock('./bridge', () => import('./test/fakeBridge'));
import { fakeHost } from './test/fakeBridge';
import { confirmDialog } from './confirm';

beforeEach(() => {
  fakeHost.reset();
  vi.restoreAllMocks();
});

describe('confirmDialog', () => {
  it.each([
    { answer: true, want: true },
    { answer: false, want: false },
  ])('asks through a native warning box: $answer', async ({ answer, want }) => {
    fakeHost.reply('plugin:dialog|confirm', answer);
    await expect(confirmDialog('Delete web?')).resolves.toBe(want);
    expect(fakeHost.callsOf('plugin:dialog|confirm')).toEqual([{ message: 'Delete web?', kind: 'warning' }]);
  });

  it.each([
    { name: 'OK', answer: () => true, want: true },
    { name: 'Cancel', answer: () => false, want: false },
    { name: 'an answer given later (OK)', answer: () => Promise.resolve(true), want: true },
    { name: 'an answer given later (Cancel)', answer: () => Promise.resolve(false), want: false },
    { name: 'a refused prompt', answer: () => Promise.reject(new Error('blocked')), want: false },
  ])('falls back to the page confirm when the plugin fails: $name', async ({ answer, want }) => {
    fakeHost.fail('plugin:dialog|confirm', 'dialog unavailable');
    const plain = vi.spyOn(window, 'confirm').mockImplementation(() => answer() as unknown as boolean);
    await expect(confirmDialog('Quit?')).resolves.toBe(want);
    expect(plain).toHaveBeenCalledWith('Quit?');
  });
});
