// Interface languages, their text tables and the remembered choice.

import { en } from './locales/en';
import { ja } from './locales/ja';
import { ko } from './locales/ko';
import { zh } from './locales/zh';
import { log } from '../log';

export type Locale = 'ko' | 'en' | 'zh' | 'ja';

export type TextTable = Readonly<Record<string, string>>;

/** Values for the {name} placeholders of a text, applied in the order given. */
export type TextValues = Readonly<Record<string, string | number>>;

export const LOCALE_STORAGE_KEY = 'morvalen.locale';
export const DEFAULT_LOCALE: Locale = 'ko';

export const LOCALES: readonly { id: Locale; name: string }[] = [
  { id: 'ko', name: '한국어' },
  { id: 'en', name: 'English' },
  { id: 'zh', name: '中文' },
  { id: 'ja', name: '日本語' },
];

export const TRANSLATIONS: Readonly<Record<Locale, TextTable>> = { ko, en, zh, ja };

const hasOwn = (table: object, key: string): boolean => Object.prototype.hasOwnProperty.call(table, key);

function lookup(table: TextTable, key: string): string | undefined {
  return hasOwn(table, key) ? table[key] : undefined;
}

/**
 * The text of `key` in the table of `locale`, else in the Korean table, else the key itself,
 * with every {name} replaced literally by the value given under that name.
 */
export function translate(locale: string, key: string, values?: TextValues): string {
  const table = hasOwn(TRANSLATIONS, locale) ? TRANSLATIONS[locale as Locale] : TRANSLATIONS.ko;
  let text = lookup(table, key) ?? lookup(TRANSLATIONS.ko, key) ?? key;
  if (values) {
    for (const name of Object.keys(values)) {
      text = text.split(`{${name}}`).join(String(values[name]));
    }
  }
  return text;
}

export function loadLocale(): Locale {
  try {
    const stored = localStorage.getItem(LOCALE_STORAGE_KEY);
    if (stored !== null && LOCALES.some((l) => l.id === stored)) return stored as Locale;
  } catch (e) {
    log.debug('locale: unreadable storage, the default applies', e);
  }
  return DEFAULT_LOCALE;
}

export function saveLocale(locale: string): void {
  try {
    localStorage.setItem(LOCALE_STORAGE_KEY, locale);
  } catch (e) {
    log.debug('locale: not remembered', e);
  }
}
