import {
  handlePasteEvent,
  imageExt,
  pasteInto,
  pathInput,
  readClipboardText,
  readWebClipboardImage,
  writeClipboardText,
  type PasteDeps,
} from './paste';

function fakeDeps(o: {
  sid?: string | null;
  upload?: boolean;
  target?: string;
  image?: { bytes: Uint8Array; ext: string } | null | 'throws';
  clipboardPath?: string | null | Error;
  text?: string;
  uploadFails?: string;
}) {
  const events: string[] = [];
  let sid = o.sid === undefined ? 'sid-1' : o.sid;
  const deps: PasteDeps = {
    sessionId: () => sid,
    pasteUpload: () => o.upload ?? false,
    target: () => o.target,
    clipboardImage: async () => {
      if (o.image === 'throws') throw new Error('denied');
      return o.image ?? null;
    },
    uploadImageBytes: async (b64, ext, serverId) => {
      events.push(`uploadBytes ${b64} ${ext} ${serverId ?? '-'}`);
      sid = 'sid-2'; // the pane reconnects while the upload runs
      if (o.uploadFails) throw o.uploadFails;
      return serverId ? '/home/me/.morvalen/pastes/paste-1.png' : '/tmp/my pastes/paste-1.png';
    },
    uploadClipboardImage: async (serverId) => {
      events.push(`uploadClipboard ${serverId ?? '-'}`);
      if (o.clipboardPath instanceof Error) throw 'no clipboard access';
      return o.clipboardPath ?? null;
    },
    readClipboardText: async () => o.text ?? '',
    bytesToBase64: (b) => btoa(String.fromCharCode(...b)),
    sendText: (s, t) => events.push(`send ${s} ${JSON.stringify(t)}`),
    pasteText: (s, t) => events.push(`paste ${s} ${JSON.stringify(t)}`),
    toast: (t, ms) => events.push(`toast ${t ?? 'none'}${ms === undefined ? '' : ' ' + ms}`),
    t: (k, v) => (v ? `${k}:${v.err}` : k),
  };
  return { deps, events };
}

const png = { bytes: new Uint8Array([1, 2, 3]), ext: 'png' };

describe('pasteInto', () => {
  it.each([
    {
      name: 'upload off: text only, image ignored',
      o: { image: png, text: 'ls\n' },
      want: ['paste sid-1 "ls\\n"'],
    },
    {
      name: 'upload on, image and text: the image is stored and its path typed to the starting session',
      o: { upload: true, image: png, text: 'ignored', target: 's1' },
      want: [
        'toast paste.uploading 0',
        'uploadBytes AQID png s1',
        'send sid-1 "/home/me/.morvalen/pastes/paste-1.png "',
        'toast paste.uploaded 2600',
      ],
    },
    {
      name: 'upload on, local pane: a path with a blank is quoted',
      o: { upload: true, image: png },
      want: [
        'toast paste.uploading 0',
        'uploadBytes AQID png -',
        'send sid-1 "\\"/tmp/my pastes/paste-1.png\\" "',
        'toast paste.uploaded 2600',
      ],
    },
    {
      name: 'upload on, only text: the back end finds no image, the toast goes, the text is pasted',
      o: { upload: true, text: 'echo hi', target: 's1' },
      want: ['toast paste.uploading 0', 'uploadClipboard s1', 'toast none', 'paste sid-1 "echo hi"'],
    },
    {
      name: 'unreadable web clipboard falls back to the back end, which finds a screenshot',
      o: { upload: true, image: 'throws' as const, clipboardPath: 'C:\\p\\paste-2.png', text: 'x' },
      want: [
        'toast paste.uploading 0',
        'uploadClipboard -',
        'send sid-1 "C:\\\\p\\\\paste-2.png "',
        'toast paste.uploaded 2600',
      ],
    },
    {
      name: 'a failed clipboard upload shows the error and pastes no text',
      o: { upload: true, clipboardPath: new Error(), text: 'x' },
      want: ['toast paste.uploading 0', 'uploadClipboard -', 'toast paste.failed:no clipboard access 4500'],
    },
    {
      name: 'a failed image upload types nothing',
      o: { upload: true, image: png, uploadFails: 'server not found', text: 'x' },
      want: ['toast paste.uploading 0', 'uploadBytes AQID png -', 'toast paste.failed:server not found 4500'],
    },
    { name: 'no session: nothing', o: { sid: null, upload: true, image: png, text: 'x' }, want: [] },
    { name: 'empty clipboard: nothing sent', o: { text: '' }, want: [] },
  ])('$name', async ({ o, want }) => {
    const { deps, events } = fakeDeps(o);
    await pasteInto(deps);
    expect(events).toEqual(want);
  });
});

function pasteEvent(items: { type: string; file?: File | null }[], text: string): ClipboardEvent {
  const ev = new Event('paste', { cancelable: true, bubbles: true }) as ClipboardEvent;
  const data = {
    items: items.map((i) => ({ type: i.type, kind: 'file', getAsFile: () => i.file ?? null })),
    getData: (t: string) => (t === 'text/plain' ? text : ''),
  };
  Object.defineProperty(ev, 'clipboardData', { value: data });
  return ev;
}

describe('handlePasteEvent', () => {
  it('upload off: left to the terminal', () => {
    const { deps, events } = fakeDeps({});
    const ev = pasteEvent([{ type: 'image/png', file: new File([new Uint8Array([1])], 'a.png') }], 'text');
    expect(handlePasteEvent(ev, deps)).toBeUndefined();
    expect(ev.defaultPrevented).toBe(false);
    expect(events).toEqual([]);
  });

  it('upload on with an image: stopped, stored and typed; svg+xml is passed as given', async () => {
    const { deps, events } = fakeDeps({ upload: true });
    const ev = pasteEvent(
      [{ type: 'text/plain' }, { type: 'image/svg+xml', file: new File([new Uint8Array([1, 2, 3])], 'a.svg') }],
      'x',
    );
    await handlePasteEvent(ev, deps);
    expect(ev.defaultPrevented).toBe(true);
    expect(events).toEqual([
      'toast paste.uploading 0',
      'uploadBytes AQID svg+xml -',
      'send sid-1 "\\"/tmp/my pastes/paste-1.png\\" "',
      'toast paste.uploaded 2600',
    ]);
  });

  it('upload on with text: stopped and pasted through the terminal to this session', () => {
    const { deps, events } = fakeDeps({ upload: true });
    const ev = pasteEvent([], 'a\r\nb');
    handlePasteEvent(ev, deps);
    expect(ev.defaultPrevented).toBe(true);
    expect(events).toEqual(['paste sid-1 "a\\r\\nb"']);
  });

  it.each([
    { name: 'empty text', sid: 'sid-1', text: '' },
    { name: 'no session', sid: null, text: 'x' },
  ])('upload on, $name: left alone', ({ sid, text }) => {
    const { deps, events } = fakeDeps({ upload: true, sid });
    const ev = pasteEvent([], text);
    handlePasteEvent(ev, deps);
    expect(ev.defaultPrevented).toBe(false);
    expect(events).toEqual([]);
  });
});

describe('small pieces', () => {
  it.each([
    ['/tmp/a.png', '/tmp/a.png '],
    ['/tmp/my shots/a.png', '"/tmp/my shots/a.png" '],
    ['C:\\x\ty.png', '"C:\\x\ty.png" '],
    ['/tmp/"q".png', '/tmp/"q".png '],
  ])('pathInput(%j)', (p, want) => expect(pathInput(p)).toBe(want));

  it.each([
    ['image/png', 'png'],
    ['image/svg+xml', 'svg+xml'],
    ['image/', 'png'],
  ])('imageExt(%s)', (t, want) => expect(imageExt(t)).toBe(want));

  it('the web clipboard image is the first item offering an image type', async () => {
    const item = (types: string[]) => ({
      types,
      getType: async (t: string) => new Blob([new Uint8Array([t.length])], { type: t }),
    });
    const clip = {
      read: async () => [item(['text/plain']), item(['text/html', 'image/jpeg'])],
    } as unknown as Clipboard;
    expect(await readWebClipboardImage(clip)).toEqual({ bytes: new Uint8Array([10]), ext: 'jpeg' });
    const broken = { read: async () => Promise.reject(new Error('denied')) } as unknown as Clipboard;
    expect(await readWebClipboardImage(broken)).toBeNull();
  });

  it('clipboard text: plugin first, then the web clipboard, then empty', async () => {
    const web = { readText: async () => 'web', writeText: async (t: string) => void written.push(`web ${t}`) };
    const written: string[] = [];
    expect(await readClipboardText({ pluginRead: async () => 'plugin', web })).toBe('plugin');
    expect(await readClipboardText({ pluginRead: async () => null, web })).toBe('');
    expect(await readClipboardText({ pluginRead: () => Promise.reject(new Error('x')), web })).toBe('web');
    expect(
      await readClipboardText({ web: { readText: () => Promise.reject(new Error('x')), writeText: web.writeText } }),
    ).toBe('');
    await writeClipboardText({ pluginWrite: () => Promise.reject(new Error('x')), web }, 'sel');
    await writeClipboardText({ web }, '');
    expect(written).toEqual(['web sel']);
  });
});
