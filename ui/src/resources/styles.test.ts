import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { THEMES } from './themes';

const read = (name: string) => readFileSync(join(__dirname, name), 'utf8');

describe('stylesheet', () => {
  const css = read('styles.css');

  it("declares the first theme's colours as the defaults of the root", () => {
    const root = /:root\s*\{([^}]*)\}/.exec(css)![1];
    const declared = Object.fromEntries(
      [...root.matchAll(/(--[a-z0-9-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]),
    );
    for (const [name, value] of Object.entries(THEMES[0].ui)) expect(declared[name], name).toBe(value);
    expect(declared['--term-pad-bottom']).toBeUndefined();
    expect(css).toContain('var(--term-pad-bottom, 0px)');
  });

  it('never styles by the theme attributes', () => {
    expect(css).not.toMatch(/data-theme|data-dark/);
  });
});

describe('font faces', () => {
  const faces = [...read('fonts.css').matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => {
    const body = m[1];
    const get = (prop: string) => new RegExp(`${prop}:\\s*([^;]+);`).exec(body)![1].trim();
    const src = get('src');
    return {
      face: `${get('font-family').replace(/'/g, '')} ${get('font-weight')} ${/files\/(?:jetbrains-mono|fira-code)-([a-z0-9-]+)-\d00-normal\.woff2/.exec(src)![1]}`,
      style: get('font-style'),
      display: get('font-display'),
      formats: [...src.matchAll(/format\('([a-z0-9]+)'\)/g)].map((f) => f[1]),
    };
  });

  it('has the 26 faces in the order of families, weights and subsets', () => {
    const jb = ['cyrillic-ext', 'cyrillic', 'greek', 'vietnamese', 'latin-ext', 'latin'];
    const fc = ['cyrillic-ext', 'cyrillic', 'greek-ext', 'greek', 'symbols2', 'latin-ext', 'latin'];
    const expected = [
      ...[400, 700].flatMap((w) => jb.map((s) => `JetBrains Mono ${w} ${s}`)),
      ...[400, 700].flatMap((w) => fc.map((s) => `Fira Code ${w} ${s}`)),
    ];
    expect(faces.map((f) => f.face)).toEqual(expected);
    for (const f of faces) {
      expect([f.style, f.display, f.formats]).toEqual(['normal', 'swap', ['woff2', 'woff']]);
    }
  });
});
