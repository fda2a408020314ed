// Every character the UI shows beyond ASCII has a font on this machine: the marks
// (folders, files, pins, power, arrows) and the CJK of the translations.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

const UI = path.resolve(import.meta.dirname, '../../ui/src');

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return e.name === 'test' ? [] : sources(p);
    return /\.(tsx?|css)$/.test(e.name) && !/\.test\./.test(e.name) ? [p] : [];
  });
}

// Marks that draw nothing of their own: variation selectors and joiners.
const invisible = (cp) => (cp >= 0xfe00 && cp <= 0xfe0f) || cp === 0x200d || cp === 0x200b;

test('fontconfig has a font for every non-ASCII character of the UI', () => {
  const chars = new Map();
  for (const file of sources(UI))
    for (const ch of readFileSync(file, 'utf8')) {
      const cp = ch.codePointAt(0);
      if (cp > 0x7f && !invisible(cp) && !chars.has(cp)) chars.set(cp, path.relative(UI, file));
    }
  assert.ok(chars.size > 0);
  // One query per character would take long for thousands of CJK characters:
  // take each font's coverage once and look the characters up in it.
  const listing = execFileSync('fc-list', ['--format', '%{charset}\n'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const covered = (cp) => ranges.some(([a, b]) => cp >= a && cp <= b);
  const ranges = [];
  for (const line of listing.split('\n'))
    for (const part of line.trim().split(/\s+/)) {
      const m = /^([0-9a-f]+)(?:-([0-9a-f]+))?$/.exec(part);
      if (m) ranges.push([parseInt(m[1], 16), parseInt(m[2] ?? m[1], 16)]);
    }
  const missing = [...chars]
    .filter(([cp]) => !covered(cp))
    .map(([cp, file]) => `${String.fromCodePoint(cp)} U+${cp.toString(16).toUpperCase()} (${file})`);
  assert.deepEqual(missing, []);
  // The marks named by the window's views, each by its own font query too.
  for (const mark of ['📁', '📄', '🗑', '📌', '⏻', '⭳']) {
    const hex = mark.codePointAt(0).toString(16);
    const fonts = execFileSync('fc-list', [`:charset=${hex}`, 'family'], { encoding: 'utf8' }).trim();
    assert.notEqual(fonts, '', `no font draws ${mark}`);
  }
});
