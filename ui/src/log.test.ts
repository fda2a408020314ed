import { log } from './log';

describe('log', () => {
  afterEach(() => vi.restoreAllMocks());

  it('tells of a swallowed failure at debug level only, with where it happened', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const others = (['log', 'info', 'warn', 'error'] as const).map((k) => vi.spyOn(console, k));
    await expect(Promise.reject('session not found').catch(log.ignore('sshSend'))).resolves.toBeUndefined();
    expect(debug.mock.calls).toEqual([['[sshSend]', 'session not found']]);
    for (const o of others) expect(o).not.toHaveBeenCalled();
  });
});
