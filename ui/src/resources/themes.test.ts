import { afterEach, describe, expect, it, vi } from 'vitest';
import fixture from './themes.fixture.json';
import { THEMES, applyTheme, findTheme, loadThemeId, saveThemeId } from './themes';

const COLOUR = /^#[0-9a-f]{6}$/;

describe('theme table', () => {
  it('matches the transcribed fixture exactly, order of themes and of entries included', () => {
    expect(THEMES).toEqual(fixture);
    THEMES.forEach((theme, i) => {
      expect(Object.keys(theme)).toEqual(['id', 'name', 'dark', 'swatch', 'ui', 'xterm']);
      expect(Object.keys(theme.ui)).toEqual(Object.keys(fixture[i].ui));
      expect(Object.keys(theme.xterm)).toEqual(Object.keys(fixture[i].xterm));
    });
  });

  it('keeps the relations the table promises', () => {
    expect(new Set(THEMES.map((t) => t.id)).size).toBe(12);
    expect(THEMES.filter((t) => !t.dark).map((t) => t.id)).toEqual(['paper']);
    for (const t of THEMES) {
      expect(Object.keys(t.ui)).toHaveLength(13);
      expect(Object.keys(t.xterm)).toHaveLength(21);
      for (const c of [...t.swatch, ...Object.values(t.ui), ...Object.values(t.xterm)]) expect(c).toMatch(COLOUR);
      expect(t.swatch, t.id).toEqual([t.ui['--accent'], t.ui['--accent-2']]);
      expect(t.xterm.cursorAccent, t.id).toBe(t.xterm.background);
      if (t.dark) expect(t.xterm.background, t.id).toBe(t.ui['--bg']);
    }
    const paper = findTheme('paper');
    expect([paper.xterm.background, paper.xterm.foreground, paper.xterm.brightWhite]).toEqual([
      '#faf8f3',
      '#383838',
      '#2b2b2b',
    ]);
  });

  it.each([
    ['paper', 'paper'],
    ['dracula', 'dracula'],
    ['', 'midnight'],
    ['tokyo-night', 'midnight'],
    ['Midnight', 'midnight'],
    [undefined, 'midnight'],
    [null, 'midnight'],
  ])('findTheme(%s) is %s', (id, expected) => {
    expect(findTheme(id).id).toBe(expected);
  });
});

describe('theme storage', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it.each([
    [null, 'midnight'],
    ['paper', 'paper'],
    ['Midnight', 'midnight'],
    ['tokyo-night', 'midnight'],
  ])('stored %s loads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('morvalen.theme', stored);
    expect(loadThemeId()).toBe(expected);
  });

  it('stores the id unchanged and survives a failing storage', () => {
    saveThemeId('whatever');
    expect(localStorage.getItem('morvalen.theme')).toBe('whatever');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(loadThemeId()).toBe('midnight');
    expect(() => saveThemeId('paper')).not.toThrow();
  });
});

describe('applyTheme', () => {
  it('writes all thirteen properties and the data attributes on the root element', () => {
    const root = document.documentElement;
    applyTheme(findTheme('midnight'));
    applyTheme(findTheme('paper'));
    const paper = findTheme('paper');
    for (const [name, value] of Object.entries(paper.ui)) expect(root.style.getPropertyValue(name)).toBe(value);
    expect(root.getAttribute('data-theme')).toBe('paper');
    expect(root.getAttribute('data-dark')).toBe('false');
    expect(root.style.colorScheme).toBe('light');
    applyTheme(findTheme('neon'));
    expect(root.style.getPropertyValue('--bg')).toBe('#080510');
    expect(root.getAttribute('data-dark')).toBe('true');
    expect(root.style.colorScheme).toBe('dark');
  });
});
