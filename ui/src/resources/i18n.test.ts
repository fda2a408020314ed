import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LOCALES, TRANSLATIONS, loadLocale, saveLocale, translate, type Locale } from './i18n';

const placeholders = (text: string): string[] => [...new Set(text.match(/\{[a-z]+\}/gi) ?? [])].sort();

describe('translate', () => {
  it.each([
    ['en', 'app.confirmQuit', { n: 3 }, '3 session(s) still connected. Quit anyway?'],
    ['ko', 'app.confirmQuit', { n: 3 }, '연결된 세션 3개가 있습니다. 종료할까요?'],
    ['fr', 'status.connected', undefined, '연결됨'],
    ['toString', 'status.connected', undefined, '연결됨'],
    ['__proto__', 'status.connected', undefined, '연결됨'],
    ['en', 'no.suchKey', undefined, 'no.suchKey'],
    ['en', 'toString', undefined, 'toString'],
    ['en', 'constructor', undefined, 'constructor'],
    ['en', '__proto__', undefined, '__proto__'],
    ['en', 'hasOwnProperty', { n: 1 }, 'hasOwnProperty'],
    ['en', 'sftp.items', undefined, '{n} items'],
    ['en', 'sftp.items', { n: 0 }, '0 items'],
    ['en', 'sftp.items', { x: 5 }, '{n} items'],
    ['en', 'folder.deleteConfirm', { name: '{n}' }, 'Delete group “{n}”? Its entries are just ungrouped, not deleted.'],
    ['en', 'sftp.confirmDelete', { name: 'a$&b' }, 'Delete "a$&b"?'],
    ['en', 'sftp.confirmDelete', { name: "$1$$$'$`" }, 'Delete "$1$$$\'$`"?'],
    ['en', 'sftp.downloading', { name: 'x.bin' }, 'downloading x.bin…'],
    [
      'ko',
      'hostkey.confirm',
      { host: 'h' },
      '⚠️ h 의 호스트 키가 저장된 것과 다릅니다.\n서버 관리자가 키를 교체한 게 확실할 때만 재신뢰하세요.\n\n재신뢰하고 다시 접속할까요?',
    ],
  ] as const)('%s %s %o', (locale, key, values, expected) => {
    expect(translate(locale, key, values)).toBe(expected);
  });

  it('applies values in the order given, each on the text the earlier ones left', () => {
    // a {name} value holding "{n}" is then filled by the later n
    expect(translate('en', 'palette.connect', { name: '{n}', n: 7 })).toBe('Connect: 7');
    expect(translate('en', 'palette.connect', { n: 7, name: '{n}' })).toBe('Connect: {n}');
  });

  it('replaces every occurrence of a placeholder', () => {
    const en = TRANSLATIONS.en as Record<string, string>;
    en['test.twice'] = '{n} and {n}';
    try {
      expect(translate('en', 'test.twice', { n: 2 })).toBe('2 and 2');
    } finally {
      delete en['test.twice'];
    }
  });

  it('falls back to Korean for a key the chosen table lacks', () => {
    const en = TRANSLATIONS.en as Record<string, string>;
    const saved = en['status.error'];
    delete en['status.error'];
    try {
      expect(translate('en', 'status.error')).toBe('오류');
    } finally {
      en['status.error'] = saved;
    }
  });
});

describe('translation tables', () => {
  const ids = LOCALES.map((l) => l.id);
  const koKeys = Object.keys(TRANSLATIONS.ko).sort();

  it('lists the four languages in order with their own names', () => {
    expect(LOCALES).toEqual([
      { id: 'ko', name: '한국어' },
      { id: 'en', name: 'English' },
      { id: 'zh', name: '中文' },
      { id: 'ja', name: '日本語' },
    ]);
  });

  it('has the same keys and the same placeholders in every table', () => {
    for (const id of ids) {
      expect(Object.keys(TRANSLATIONS[id]).sort(), id).toEqual(koKeys);
      for (const key of koKeys) {
        expect(placeholders(TRANSLATIONS[id][key]), `${id} ${key}`).toEqual(placeholders(TRANSLATIONS.ko[key]));
        expect(TRANSLATIONS[id][key].trim(), `${id} ${key}`).not.toBe('');
      }
    }
    // every key other than the Linux counterparts has the form family.camelCase
    for (const key of koKeys) expect(key).toMatch(/^[a-z]+\.[a-z][A-Za-z0-9]*(\.linux)?$/);
  });

  it('has a text for every key the interface uses', () => {
    const srcRoot = join(__dirname, '..');
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    walk(srcRoot);
    const families = new Set(koKeys.map((k) => k.split('.')[0]));
    const used = new Map<string, string>();
    const literal = /(['"`])([a-z]+\.[a-z][A-Za-z0-9]*(?:\.linux)?)\1/g;
    const call = /\b(?:t|translate)\(\s*(?:[\w.]+\s*,\s*)?(['"`])([^'"`$]+)\1/g;
    for (const file of files) {
      if (relative(srcRoot, file).startsWith(join('resources', 'locales'))) continue;
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(literal)) if (families.has(m[2].split('.')[0])) used.set(m[2], file);
      for (const m of text.matchAll(call)) used.set(m[2], file);
    }
    // keys that the interface builds at run time from a prefix and a state
    for (const page of ['appearance', 'terminal', 'startup', 'shortcuts', 'about'])
      used.set(`settings.${page}`, 'settings page');
    for (const state of ['working', 'waiting', 'stalled']) used.set(`agent.${state}`, 'status bar');
    for (const status of ['connecting', 'connected', 'closed', 'error', 'noSession'])
      used.set(`status.${status}`, 'status bar');
    const missing = [...used]
      .filter(([key]) => !koKeys.includes(key))
      .map(([key, file]) => `${key} (${relative(srcRoot, file)})`);
    expect(missing).toEqual([]);
  });
});

describe('locale storage', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it.each([
    [null, 'ko'],
    ['en', 'en'],
    ['ja', 'ja'],
    ['zh', 'zh'],
    ['EN', 'ko'],
    ['fr', 'ko'],
    ['', 'ko'],
  ])('stored %s loads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('morvalen.locale', stored);
    expect(loadLocale()).toBe(expected as Locale);
  });

  it('stores the id unchanged and survives a failing storage', () => {
    saveLocale('xx');
    expect(localStorage.getItem('morvalen.locale')).toBe('xx');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadLocale()).toBe('ko');
    expect(() => saveLocale('en')).not.toThrow();
  });
});
