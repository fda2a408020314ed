// Failures the page gets over by itself (a command that raced the end of its session, a
// clipboard that refuses, storage that is full). They are told at debug level: the user sees
// nothing, a developer's console (and an automated run's output) shows what went wrong.

export const log = {
  debug(where: string, failure?: unknown): void {
    console.debug(`[${where}]`, failure);
  },

  /** A rejection handler that tells of the failure at debug level: `.catch(log.ignore('x'))`. */
  ignore(where: string): (failure: unknown) => void {
    return (failure) => log.debug(where, failure);
  },
};
