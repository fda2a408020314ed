import type { WebglAddon } from '@xterm/addon-webgl';
import { disposeWebgl } from './webglRelease';

// An add-on shaped as the WebGL add-on's renderer is, logging what happens to it.
function fakeAddon(log: string[], { lost = false, renderer = true } = {}) {
  const canvas = { width: 800, height: 600 };
  const gl = {
    canvas,
    isContextLost: () => lost,
    getExtension: (name: string) =>
      name === 'WEBGL_lose_context' ? { loseContext: () => log.push(`lose ${canvas.width}x${canvas.height}`) } : null,
  };
  const addon = {
    _renderer: renderer ? { _gl: gl, _cursorBlinkStateManager: { dispose: () => log.push('blink') } } : undefined,
    dispose: () => log.push('addon'),
  };
  return { addon: addon as unknown as WebglAddon, canvas };
}

describe('disposeWebgl', () => {
  it.each([
    { name: 'a live context', opts: {}, want: ['addon', 'blink', 'lose 0x0'], size: 0 },
    { name: 'a context already lost', opts: { lost: true }, want: ['addon', 'blink'], size: 800 },
    { name: 'a renderer of another shape', opts: { renderer: false }, want: ['addon'], size: 800 },
  ])('disposes the add-on first, then its blink timer and context: $name', ({ opts, want, size }) => {
    const log: string[] = [];
    const { addon, canvas } = fakeAddon(log, opts);
    disposeWebgl(addon);
    expect(log).toEqual(want);
    expect(canvas.width).toBe(size);
  });
});
