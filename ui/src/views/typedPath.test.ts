import { typedPath } from './typedPath';

describe('typedPath', () => {
  it.each([
    { name: 'plain posix path', path: '/home/me/shot.png', want: '/home/me/shot.png ' },
    { name: 'blank gets quotes', path: '/tmp/my shot.png', want: '"/tmp/my shot.png" ' },
    { name: 'tab counts as whitespace but is refused as control', path: '/tmp/a\tb.png', want: null },
    { name: 'quote cannot end the quoting', path: '/tmp/a"; rm -rf ~; ".png', want: '"/tmp/a\\"; rm -rf ~; \\".png" ' },
    { name: 'dollar does not expand', path: '/tmp/$HOME.png', want: '"/tmp/\\$HOME.png" ' },
    { name: 'backtick does not run', path: '/tmp/`id`.png', want: '"/tmp/\\`id\\`.png" ' },
    { name: 'semicolon without blank is quoted', path: '/tmp/a;reboot.png', want: '"/tmp/a;reboot.png" ' },
    { name: 'backslash is kept literally', path: 'C:\\shots\\a.png', want: '"C:\\\\shots\\\\a.png" ' },
    { name: 'line break is refused', path: '/tmp/a\nrm -rf ~\n.png', want: null },
    { name: 'carriage return is refused', path: '/tmp/a\r.png', want: null },
    { name: 'escape is refused', path: '/tmp/\u001b[31m.png', want: null },
    { name: 'history mark goes in single quotes', path: "/tmp/it's!.png", want: "'/tmp/it'\\''s!.png' " },
    { name: 'non-ASCII letters are quoted, not refused', path: '/tmp/스크린샷.png', want: '"/tmp/스크린샷.png" ' },
  ])('$name', ({ path, want }) => {
    const r = typedPath(path);
    if (want === null) expect(r.ok).toBe(false);
    else expect(r).toEqual({ ok: true, text: want });
  });
});
