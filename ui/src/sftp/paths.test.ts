import { fileName, formatSize, joinRemote, parentPath, saveName } from './paths';

describe('sftp paths', () => {
  it.each([
    ['/', '/'],
    ['', '/'],
    ['/home/user', '/home'],
    ['/home/user/', '/home'],
    ['/home', '/'],
    ['/home//', '/'],
    ['rel', '/'],
    ['a/b', 'a'],
  ])('parentPath(%j) is %j', (path, want) => expect(parentPath(path)).toBe(want));

  it.each([
    ['C:\\Users\\me\\shot.png', 'shot.png'],
    ['/home/me/a.txt', 'a.txt'],
    ['/home/me/dir/', 'dir'],
    ['plain', 'plain'],
    ['/', '/'],
  ])('fileName(%j) is %j', (path, want) => expect(fileName(path)).toBe(want));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.0 GB'],
  ])('formatSize(%d) is %j', (n, want) => expect(formatSize(n)).toBe(want));

  it('joins a name with one slash', () => {
    expect(joinRemote('/', 'x')).toBe('/x');
    expect(joinRemote('/srv', 'a.txt')).toBe('/srv/a.txt');
    expect(joinRemote('/srv/', 'a/b')).toBe('/srv/a/b');
  });

  it.each([
    ['a.txt', 'a.txt'],
    ['.bashrc', '.bashrc'],
    ['../x', 'x'],
    ['/etc/cron.d/evil', 'evil'],
    ['..\\..\\win.ini', 'win.ini'],
    ['dir/', 'download'],
    ['a\u0000b', 'a_b'],
    ['C:evil', 'C_evil'],
    ['..', 'download'],
    ['.', 'download'],
    ['', 'download'],
  ])('saveName(%j) is %j', (name, want) => expect(saveName(name)).toBe(want));
});
