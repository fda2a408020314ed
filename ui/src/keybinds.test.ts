import { vi } from 'vitest';
vi.mock('./bridge', () => import('./test/fakeBridge'));
import { actionForEvent, comboFromEvent, formatCombo, runAction, tabNumberForEvent, type KeyLike } from './keybinds';
import { resetAppStore, uiDefaultSettings, useAppStore } from './store';
import { listPanes } from './layout';
import { PLATFORM } from './platform';

function key(spec: string, code = ''): KeyLike {
  const parts = spec.split('+');
  const k = parts.pop()!;
  return {
    key: k === 'plus' ? '+' : k,
    code,
    ctrlKey: parts.includes('Ctrl'),
    metaKey: parts.includes('Meta'),
    altKey: parts.includes('Alt'),
    shiftKey: parts.includes('Shift'),
  };
}

beforeEach(() => resetAppStore());

describe('comboFromEvent', () => {
  it.each([
    ['Ctrl+Shift+D', 'ctrl+shift+d'],
    ['Shift+Ctrl+D', 'ctrl+shift+d'],
    ['Alt+Shift+Ctrl+x', 'ctrl+alt+shift+x'],
    ['Meta+k', 'ctrl+k'],
    ['Ctrl+ ', 'ctrl+space'],
    ['Ctrl+Shift+|', 'ctrl+shift+\\'],
    ['Ctrl+Shift+\\', 'ctrl+shift+\\'],
    ['Ctrl+PageDown', 'ctrl+pagedown'],
    ['Ctrl+Tab', 'ctrl+tab'],
    ['F5', 'f5'],
    ['Ctrl+Control', null],
    ['Shift+Shift', null],
    ['Alt', null],
    ['Meta+Meta', null],
  ])('%s gives %s', (spec, want) => {
    expect(comboFromEvent(key(spec))).toBe(want);
  });

  // WebKitGTK reports Shift+Tab as key "Unidentified"; dead keys say "Dead".
  it.each([
    ['Ctrl+Shift+Unidentified', 'Tab', 'ctrl+shift+tab'],
    ['Ctrl+Unidentified', 'KeyD', 'ctrl+d'],
    ['Ctrl+Shift+Dead', 'Digit6', 'ctrl+shift+6'],
    ['Ctrl+Dead', 'Backquote', 'ctrl+`'],
    ['Ctrl+Shift+Unidentified', 'Backslash', 'ctrl+shift+\\'],
    ['Alt+Unidentified', 'F7', 'alt+f7'],
    ['Ctrl+Unidentified', '', null],
  ])('%s on %s gives %s', (spec, code, want) => {
    expect(comboFromEvent(key(spec, code))).toBe(want);
  });

  it('Ctrl+Shift+Tab reported as Unidentified moves to the previous tab', () => {
    expect(actionForEvent(key('Ctrl+Shift+Unidentified', 'Tab'))).toBe('prevTab');
  });
});

describe('formatCombo', () => {
  it.each([
    ['ctrl+shift+d', 'Ctrl+Shift+D'],
    ['ctrl+shift+\\', 'Ctrl+Shift+\\'],
    ['alt+pageup', 'Alt+PgUp'],
    ['ctrl+pagedown', 'Ctrl+PgDn'],
    ['ctrl+shift+tab', 'Ctrl+Shift+Tab'],
    ['ctrl+space', 'Ctrl+Space'],
    ['ctrl+,', 'Ctrl+,'],
    ['f12', 'f12'],
    ['ctrl+arrowleft', 'Ctrl+arrowleft'],
  ])('%s shows as %s', (combo, want) => {
    expect(formatCombo(combo)).toBe(want);
  });
});

describe('actionForEvent', () => {
  const withBinds = (keybinds: Record<string, string>) =>
    useAppStore.setState({ settings: { ...uiDefaultSettings('midnight'), keybinds } });

  it.each([
    { binds: {}, press: 'Ctrl+b', want: 'toggleSidebar' },
    { binds: {}, press: 'Meta+k', want: 'togglePalette' },
    { binds: {}, press: 'Ctrl+,', want: 'openSettings' },
    { binds: {}, press: 'Ctrl+t', want: 'newLocal' },
    { binds: {}, press: 'Ctrl+w', want: 'closeTab' },
    { binds: {}, press: 'Ctrl+Tab', want: 'nextTab' },
    { binds: {}, press: 'Ctrl+Shift+Tab', want: 'prevTab' },
    { binds: {}, press: 'Ctrl+Shift+|', want: 'splitRight' },
    { binds: {}, press: 'Shift+Ctrl+D', want: 'splitDown' },
    { binds: {}, press: 'Ctrl+x', want: null },
    { binds: {}, press: 'Ctrl+Control', want: null },
    { binds: { togglePalette: 'ctrl+p' }, press: 'Ctrl+p', want: 'togglePalette' },
    { binds: { togglePalette: 'ctrl+p' }, press: 'Ctrl+k', want: null },
    { binds: { closeTab: 'ctrl+b' }, press: 'Ctrl+b', want: 'closeTab' },
    { binds: { togglePalette: '' }, press: 'Ctrl+k', want: 'togglePalette' },
    { binds: {}, press: 'Ctrl+PageDown', want: 'nextTab' },
    { binds: {}, press: 'Ctrl+Shift+PageDown', want: 'nextTab' },
    { binds: {}, press: 'Meta+PageUp', want: 'prevTab' },
    { binds: {}, press: 'Ctrl+Alt+PageDown', want: null },
    { binds: {}, press: 'PageDown', want: null },
    { binds: { splitDown: 'ctrl+pagedown' }, press: 'Ctrl+PageDown', want: 'splitDown' },
  ])('$press with $binds gives $want', ({ binds, press, want }) => {
    withBinds(binds as Record<string, string>);
    expect(actionForEvent(key(press))).toBe(want);
  });

  it('uses the defaults while no settings are loaded', () => {
    expect(actionForEvent(key('Ctrl+b'))).toBe('toggleSidebar');
  });
});

describe('tabNumberForEvent', () => {
  it.each([
    { press: 'Ctrl+3', code: 'Digit3', want: 3 },
    { press: 'Meta+9', code: 'Digit9', want: 9 },
    { press: 'Ctrl+#', code: 'Digit3', want: 3 }, // layouts where the digit row gives another character
    { press: 'Ctrl+5', code: 'Numpad5', want: 5 },
    { press: 'Ctrl+0', code: 'Digit0', want: null },
    { press: 'Ctrl+Shift+!', code: 'Digit1', want: null },
    { press: 'Ctrl+Alt+1', code: 'Digit1', want: null },
    { press: '1', code: 'Digit1', want: null },
  ])('$press ($code) gives $want', ({ press, code, want }) => {
    expect(tabNumberForEvent(key(press, code))).toBe(want);
  });
});

describe('runAction', () => {
  const S = () => useAppStore.getState();
  it('runs the store actions of the table', () => {
    runAction('newLocal');
    expect(S().tabs.map((t) => t.title)).toEqual([PLATFORM.newShellTitle]);
    runAction('splitRight');
    runAction('splitDown');
    expect(listPanes(S().tabs[0].layout).length).toBe(3);
    runAction('closeTab');
    expect(listPanes(S().tabs[0].layout).length).toBe(2);
    runAction('toggleSidebar');
    expect(S().sidebarMode).toBe('rail');
    runAction('togglePalette');
    expect(S().paletteOpen).toBe(true);
    runAction('openSettings');
    runAction('openSettings');
    expect(S().settingsOpen).toBe(true);
    runAction('nope');
  });
});
