// The confirmation box shared by the views.

import { confirm } from './bridge';
import { log } from './log';

/** A native warning box with OK and Cancel: true exactly when OK was chosen.
 *  When the native box cannot be shown, the page's own confirm decides; its
 *  answer is awaited, since a host may answer it asynchronously, and anything
 *  but a plain true counts as Cancel. */
export async function confirmDialog(message: string): Promise<boolean> {
  try {
    return (await confirm(message, { kind: 'warning' })) === true;
  } catch (e) {
    log.debug('confirm dialog', e);
    try {
      const answer: unknown = await (window.confirm(message) as unknown);
      return answer === true;
    } catch (e2) {
      log.debug('window.confirm', e2);
      return false;
    }
  }
}
