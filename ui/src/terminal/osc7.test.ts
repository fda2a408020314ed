import { decodeOsc7 } from './osc7';

describe('decodeOsc7', () => {
  it.each([
    { name: 'host part dropped, %20 decoded', in: 'file://box/home/me/my%20src', want: '/home/me/my src' },
    { name: 'empty host, Windows folder keeps its slash', in: 'file:///C:/dev/app', want: '/C:/dev/app' },
    { name: 'UTF-8 escapes', in: 'file:///tmp/%ED%95%9C', want: '/tmp/\uD55C' },
    { name: 'root', in: 'file://h/', want: '/' },
    { name: 'another scheme', in: 'http://h/x', want: null },
    { name: 'no path', in: 'file://host', want: null },
    { name: 'bare path', in: '/home/me', want: null },
    { name: 'invalid escape keeps the folder', in: 'file:///tmp/%zz', want: null },
    { name: 'cut UTF-8 escape keeps the folder', in: 'file:///tmp/%ED%95', want: null },
  ])('$name', ({ in: input, want }) => expect(decodeOsc7(input)).toBe(want));
});
