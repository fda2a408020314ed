import { creationOptions, liveOptions, paneKeyFor, rightClickAction, zoomed } from './options';

describe('terminal options', () => {
  it('settings still null: JetBrains Mono 14, line height 1, 100000 lines, blinking bar', () => {
    expect(creationOptions(null)).toEqual({
      fontFamily: 'JetBrains Mono, Menlo, Consolas, monospace',
      fontSize: 14,
      lineHeight: 1,
      scrollback: 100000,
      cursorStyle: 'bar',
      cursorBlink: true,
      allowProposedApi: true,
      macOptionIsMeta: true,
    });
  });

  it('a new pane opens with scrollback 0, an open one keeps its value', () => {
    expect(creationOptions({ scrollback: 0 }).scrollback).toBe(0);
    expect(liveOptions({ scrollback: 0, font: '', fontSize: 0, cursorBlink: false })).toEqual({ cursorBlink: false });
    expect(liveOptions({ font: 'Fira Code', fontSize: 16, cursorStyle: 'block' })).toEqual({
      fontFamily: 'Fira Code, Menlo, Consolas, monospace',
      fontSize: 16,
      cursorStyle: 'block',
    });
  });

  it.each([-5, 0.5, Number.NaN, Number.NEGATIVE_INFINITY])(
    'a line height of %s, which the terminal refuses, is taken as 1',
    (v) => {
      expect(creationOptions({ lineHeight: v }).lineHeight).toBe(1);
      expect(liveOptions({ lineHeight: v }).lineHeight ?? 1).toBe(1);
      expect(liveOptions({ lineHeight: 1.25 }).lineHeight).toBe(1.25);
    },
  );

  it.each([
    [30, 1, 30],
    [8, -1, 8],
    [null, 1, 15],
    [14, -1, 13],
  ])('zoom of %s by %i gives %i', (size, step, want) => expect(zoomed(size, step)).toBe(want));
});

describe('pane keys', () => {
  const k = (key: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) => ({
    key,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    shiftKey: !!mods.shift,
  });
  it.each([
    { name: 'Ctrl+Shift+C copies', ev: k('C', { ctrl: true, shift: true }), want: 'copy' },
    { name: 'Ctrl+Shift+V pastes', ev: k('V', { ctrl: true, shift: true }), want: 'paste' },
    { name: 'Ctrl+C stays ETX', ev: k('c', { ctrl: true }), want: null },
    { name: 'Ctrl+V stays SYN', ev: k('v', { ctrl: true }), want: null },
    { name: 'Ctrl+F finds', ev: k('f', { ctrl: true }), want: 'find' },
    { name: 'Ctrl+Shift+F finds', ev: k('F', { ctrl: true, shift: true }), want: 'find' },
    { name: 'Meta+= zooms in', ev: k('=', { meta: true }), want: 'zoomIn' },
    { name: 'Ctrl++ zooms in', ev: k('+', { ctrl: true, shift: true }), want: 'zoomIn' },
    { name: 'Ctrl+- zooms out', ev: k('-', { ctrl: true }), want: 'zoomOut' },
    { name: 'Ctrl+0 resets', ev: k('0', { ctrl: true }), want: 'zoomReset' },
    { name: 'plain f', ev: k('f'), want: null },
  ])('$name', ({ ev, want }) => expect(paneKeyFor(ev)).toBe(want));

  it.each([
    ['paste', false, 'paste'],
    ['smart', true, 'copy'],
    ['smart', false, 'paste'],
    ['menu', true, 'menu'],
    [null, false, 'menu'],
    ['other', false, 'menu'],
  ])('right click %s with selection %s: %s', (mode, sel, want) =>
    expect(rightClickAction(mode as string | null, sel as boolean)).toBe(want),
  );
});
