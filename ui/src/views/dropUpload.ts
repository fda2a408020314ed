// Images dropped on the window: uploaded one after another into the active
// pane's machine, their paths typed into its session.

import { api, textToBase64 } from '../api';
import type { Pane } from '../layout';
import { typedPath } from './typedPath';
import { log } from '../log';

export const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp|svg|tiff?|avif|ico)$/i;

export interface DropToast {
  (key: string, values?: Record<string, string | number>, durationMs?: number): void;
}

// pane is the active tab's active pane when the drop happened (taken once).
export async function uploadDroppedImages(paths: string[], pane: Pane | null, toast: DropToast): Promise<void> {
  if (paths.length === 0) return toast('drop.none');
  const images = paths.filter((p) => IMAGE_NAME.test(p));
  if (images.length === 0) return toast('drop.notImage');
  if (!pane || !pane.sessionId) return toast('drop.noSession');
  const sessionId = pane.sessionId;
  const serverId = pane.kind === 'ssh' ? pane.serverId : undefined;
  toast('paste.uploading', undefined, 0);
  let n = 0;
  for (const path of images) {
    let stored: string;
    try {
      stored = await api.uploadLocalImage(path, serverId);
    } catch (e) {
      return toast('paste.failed', { err: String(e) }, 5000);
    }
    const typed = typedPath(stored);
    if (!typed.ok) return toast('paste.badPath', { path: stored }, 5000);
    void api.sshSend(sessionId, textToBase64(typed.text)).catch(log.ignore('sshSend'));
    n++;
  }
  toast('drop.done', { n });
}
