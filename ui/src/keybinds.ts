// Window actions bound to key combinations, and how a key press finds its action.

import { PLATFORM } from './platform';
import { useAppStore } from './store';

export type ActionId =
  | 'toggleSidebar'
  | 'togglePalette'
  | 'openSettings'
  | 'newLocal'
  | 'closeTab'
  | 'nextTab'
  | 'prevTab'
  | 'splitRight'
  | 'splitDown';

/** In resolution order. */
export const DEFAULT_KEYBINDS: readonly { id: ActionId; combo: string }[] = [
  { id: 'toggleSidebar', combo: 'ctrl+b' },
  { id: 'togglePalette', combo: 'ctrl+k' },
  { id: 'openSettings', combo: 'ctrl+,' },
  { id: 'newLocal', combo: 'ctrl+t' },
  { id: 'closeTab', combo: 'ctrl+w' },
  { id: 'nextTab', combo: 'ctrl+tab' },
  { id: 'prevTab', combo: 'ctrl+shift+tab' },
  { id: 'splitRight', combo: 'ctrl+shift+\\' },
  { id: 'splitDown', combo: 'ctrl+shift+d' },
];

export type KeyLike = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

// Physical keys whose US-layout character is punctuation.
const CODE_CHARS: Record<string, string> = {
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  IntlBackslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
};

/** The key part of a combo from the physical key, for presses whose reported key
 *  says nothing ("Unidentified", as WebKitGTK reports Shift+Tab, or a dead key). */
function keyFromCode(code: string): string | null {
  if (!code) return null;
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (digit) return digit[1];
  return CODE_CHARS[code] ?? code.toLowerCase();
}

/** "ctrl+alt+shift+key" with the modifiers held; null for a modifier alone. */
export function comboFromEvent(e: KeyLike): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  let key = e.key.toLowerCase();
  if (!e.key || e.key === 'Unidentified' || e.key === 'Dead') {
    const fromCode = keyFromCode(e.code ?? '');
    if (fromCode === null) return null;
    key = fromCode;
  }
  if (key === ' ') key = 'space';
  else if (key === '|') key = '\\';
  parts.push(key);
  return parts.join('+');
}

const DISPLAY: Record<string, string> = {
  ctrl: 'Ctrl',
  alt: 'Alt',
  shift: 'Shift',
  pagedown: 'PgDn',
  pageup: 'PgUp',
  tab: 'Tab',
  space: 'Space',
};

/** The display form: "ctrl+shift+d" shows as "Ctrl+Shift+D". */
export function formatCombo(combo: string): string {
  return combo
    .split('+')
    .map((p) => DISPLAY[p] ?? (p.length === 1 ? p.toUpperCase() : p))
    .join('+');
}

export function actionForEvent(e: KeyLike): ActionId | null {
  const combo = comboFromEvent(e);
  if (combo === null) return null;
  const custom = useAppStore.getState().settings?.keybinds ?? {};
  for (const { id } of DEFAULT_KEYBINDS) if (custom[id] === combo) return id;
  for (const { id, combo: def } of DEFAULT_KEYBINDS) if (!custom[id] && def === combo) return id;
  if ((e.ctrlKey || e.metaKey) && !e.altKey) {
    if (e.key === 'PageDown') return 'nextTab';
    if (e.key === 'PageUp') return 'prevTab';
  }
  return null;
}

/** 1..9 for Ctrl+digit (no Shift or Alt), else null. */
export function tabNumberForEvent(e: KeyLike): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return null;
  const fromCode = /^Digit([1-9])$/.exec(e.code ?? '');
  if (fromCode) return Number(fromCode[1]);
  if (/^[1-9]$/.test(e.key)) return Number(e.key);
  return null;
}

export function runAction(id: string): void {
  const s = useAppStore.getState();
  switch (id) {
    case 'toggleSidebar':
      return s.toggleSidebar();
    case 'togglePalette':
      return s.togglePalette();
    case 'openSettings':
      return s.toggleSettings(true);
    case 'newLocal':
      s.openLocalTab(PLATFORM.newShellTitle);
      return;
    case 'closeTab':
      return s.closeActivePane();
    case 'nextTab':
      return s.nextTab();
    case 'prevTab':
      return s.prevTab();
    case 'splitRight':
      return s.splitActive('row');
    case 'splitDown':
      return s.splitActive('col');
  }
}
