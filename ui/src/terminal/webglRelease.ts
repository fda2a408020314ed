// The terminal's WebGL renderer leaves two things behind when it is disposed:
// - its cursor blink timer: the renderer does not dispose of it, and while it runs it keeps
//   the renderer, and through it the whole terminal with its buffers, reachable;
// - its graphics context with its drawing buffer, which live on until the engine collects
//   the detached canvas. The engine allows a page only so many contexts and drops the
//   oldest beyond them, a live pane's among them; losing a context on purpose marks it as
//   the one to drop, and a canvas of no size gives back its drawing buffer at once.
// Both are released here, after the add-on: disposed first, it no longer answers the
// context's loss by waiting for it to be restored.
//
// This reaches into the add-on's renderer, which its API does not show: what does not look
// as expected is left alone, and the add-on is disposed as before.

import type { WebglAddon } from '@xterm/addon-webgl';

interface Disposable {
  dispose(): void;
}

interface LoseContext {
  loseContext(): void;
}

interface Context {
  canvas?: { width: number; height: number };
  getExtension(name: string): unknown;
  isContextLost(): boolean;
}

interface Renderer {
  _cursorBlinkStateManager?: Disposable;
  _gl?: Context;
}

export function disposeWebgl(addon: WebglAddon): void {
  const renderer = (addon as unknown as { _renderer?: Renderer })._renderer;
  const blink = renderer?._cursorBlinkStateManager;
  const gl = renderer?._gl;
  addon.dispose();
  if (typeof blink?.dispose === 'function') blink.dispose();
  if (gl && typeof gl.getExtension === 'function' && !gl.isContextLost()) {
    if (gl.canvas) gl.canvas.width = gl.canvas.height = 0;
    const ext = gl.getExtension('WEBGL_lose_context') as LoseContext | null;
    if (typeof ext?.loseContext === 'function') ext.loseContext();
  }
}
