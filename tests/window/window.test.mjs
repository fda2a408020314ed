// The real window under Xvfb, driven through WebDriver.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Window, descendants, dropFiles, makeHome, requestClose, run, waitFor } from './harness.mjs';

describe('window main', () => {
  let home;
  let win;
  before(async () => {
    home = makeHome();
    win = await Window.open(home, ['--cwd', '/srv/first']);
  });
  after(async () => {
    await win?.stop();
    home?.remove();
  });

  test('comes up on the embedded page and renders into #root', async () => {
    assert.equal(await win.script('return location.href'), 'morvalen://app/index.html');
    assert.equal(await win.script('return document.title'), 'Morvalen');
    await waitFor(() => win.script('return document.getElementById("root").childElementCount > 0'), 'the UI in #root');
    assert.equal(await win.script('return window.isSecureContext'), true);
  });

  test("the page's web process has loaded the program's module", () => {
    const web = descendants(win.app.child.pid).filter((d) => /WebKitWebProces/.test(d.name ?? ''));
    assert.ok(web.length > 0, 'no web process');
    assert.ok(web.some((d) => readFileSync(`/proc/${d.pid}/maps`, 'utf8').includes('/web-process/libmorvalen_web_process.so')));
  });

  test('invoke resolves with the reply and rejects with the error text unchanged', async () => {
    // The page took the folder of --cwd at start-up and opened a tab in it; the slot is empty now.
    await waitFor(
      () => win.script('return [...document.querySelectorAll(".ttab-title")].some((e) => e.textContent === "first")'),
      'the tab of --cwd',
    );
    assert.deepEqual(await win.invoke('take_initial_cwd'), { ok: null });
    assert.deepEqual(await win.invoke('ssh_send', {}), { err: 'command ssh_send missing required key sessionId' });
    assert.deepEqual(await win.invoke('no_such_command'), { err: 'Command no_such_command not found' });
  });

  test('plugin calls outside the permission set are refused', async () => {
    for (const [cmd, args] of [
      ['plugin:window|set_size', { width: 10, height: 10 }],
      ['plugin:window|minimize', {}],
      ['plugin:clipboard|write_html', { html: '<b>x</b>' }],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }],
      ['plugin:opener|open_url', { url: 'ftp://example.invalid/' }],
    ]) {
      const r = await win.invoke(cmd, args);
      assert.ok(typeof r.err === 'string' && r.err.includes('not allowed'), `${cmd} gave ${JSON.stringify(r)}`);
    }
    assert.equal(await win.script('return document.title'), 'Morvalen');
  });

  test('allowed window and clipboard operations run', async () => {
    assert.deepEqual(await win.invoke('plugin:window|set_title', { title: 'Renamed' }), { ok: null });
    assert.deepEqual(await win.invoke('plugin:window|title'), { ok: 'Renamed' });
    assert.deepEqual(await win.invoke('plugin:clipboard|write_text', { text: 'copied ✓' }), { ok: null });
    assert.deepEqual(await win.invoke('plugin:clipboard|read_text'), { ok: 'copied ✓' });
  });

  test('a native confirm box closed without OK answers false, also through the page\'s confirm()', async () => {
    await win.invoke('plugin:window|set_title', { title: 'Main under test' });
    for (const call of [
      'window.__morvalen.invoke("plugin:dialog|confirm", { message: "Quit?", title: "Confirm probe", kind: "warning" })',
      // the page's own confirm() shows the native box and answers with a promise
      'window.confirm("sure?")',
    ]) {
      await win.script(
        `window.__answer = undefined; Promise.resolve(${call}).then((v) => (window.__answer = v), (e) => (window.__answer = "error: " + e)); return null;`,
      );
      const title = call.includes('Confirm probe') ? 'Confirm probe' : 'Morvalen';
      await waitFor(() => requestClose(title).then(() => true), 'the confirm box');
      const answer = await waitFor(
        () => win.script('return window.__answer === undefined ? null : { a: window.__answer }'),
        'the answer',
      );
      assert.deepEqual(answer, { a: false }, call);
    }
  });

  test('files dropped on the window reach the page as local paths, and the view stays', async () => {
    await win.invoke('plugin:window|set_title', { title: 'Drop target' });
    await win.record('drag-drop');
    await win.record('drag-leave');
    const files = [path.join(home.root, 'shot one.png'), path.join(home.root, 'notes.txt')];
    await dropFiles('Drop target', 300, 200, files);
    const [drop] = await waitFor(async () => {
      const s = await win.seen('drag-drop');
      return s.length === 1 ? s : null;
    }, 'the drop event');
    assert.deepEqual(drop.paths, files);
    assert.deepEqual(drop.position, { x: 300, y: 200 });
    assert.deepEqual(await win.seen('drag-leave'), []);
    assert.equal(await win.script('return location.href'), 'morvalen://app/index.html');
  });

  test('events reach the page in emission order', async () => {
    await win.record('order-probe');
    await win.script(
      'for (let i = 0; i < 300; i++) window.__morvalen.invoke("plugin:event|emit", { event: "order-probe", payload: i });',
    );
    const seen = await waitFor(async () => {
      const s = await win.seen('order-probe');
      return s.length === 300 ? s : null;
    }, '300 events');
    assert.deepEqual(seen, [...Array(300).keys()]);
  });

  test('unknown asset paths answer 404 and the page carries the content-security policy', async () => {
    const r = await win.request('POST', '/execute/async', {
      script:
        'const done = arguments[0]; Promise.all(["/nope.js", "/assets/missing.css", "/index.html"].map((p) => fetch(p).then((r) => r.status))).then(done);',
      args: [],
    });
    assert.deepEqual(r.value, [404, 404, 200]);
    const blocked = await win.request('POST', '/execute/async', {
      script:
        'const done = arguments[0]; document.addEventListener("securitypolicyviolation", (e) => done(e.violatedDirective), { once: true }); const i = new Image(); i.src = "http://127.0.0.1:9/x.png";',
      args: [],
    });
    assert.equal(blocked.value, 'img-src');
  });

  test('the view never navigates away from its origin', async () => {
    await win.script('location.href = "http://127.0.0.1:9/elsewhere"; return null;');
    await win.script('window.open("about:blank"); return null;');
    // A round trip through the page after the attempts: it is still ours.
    assert.deepEqual(await win.invoke('plugin:app|name'), { ok: 'Morvalen' });
    assert.equal(await win.script('return location.href'), 'morvalen://app/index.html');
  });

  test('a second launch hands over --cwd, exits 0, and the first emits "open-cwd"', async () => {
    await win.record('open-cwd');
    const launchDir = path.join(home.root, 'launch');
    mkdirSync(launchDir);
    // One after the other, so that they arrive in this order.
    for (const [args, cwd] of [
      [['--cwd', 'project/sub'], launchDir],
      [['--cwd=/abs/folder'], launchDir],
      [[], launchDir],
      [['--cwd='], home.root],
    ])
      assert.equal(await run(home, args, { cwd }).exited, 0, `launch ${args}`);
    const seen = await waitFor(async () => {
      const s = await win.seen('open-cwd');
      return s.length === 3 ? s : null;
    }, 'three open-cwd events');
    // A relative folder is resolved against the later launch's own working folder
    // (the running instance's is home.root); no --cwd gives no event.
    assert.deepEqual(seen, [path.join(launchDir, 'project/sub'), '/abs/folder', '']);
  });
});

describe('lifetime', () => {
  test('from its first frame the window is #0d1117, never white', async () => {
    const isLight = (hex) => [0, 2, 4].every((i) => parseInt(hex.slice(i, i + 2), 16) > 0xc0);
    const home = makeHome();
    const app = run(home, []);
    try {
      // No window manager: the window sits at the screen's top left. Sample its middle.
      const pixel = () =>
        execFileSync('import', ['-window', 'root', '-crop', '1x1+600+390', '-depth', '8', 'txt:-'], {
          encoding: 'utf8',
        }).match(/#([0-9A-F]{6})/i)[1].toUpperCase();
      const seen = new Set();
      await waitFor(() => {
        seen.add(pixel());
        return seen.has('0D1117') && app.child.exitCode === null;
      }, 'the window');
      // Keep sampling while the page loads and renders.
      for (let i = 0; i < 15; i++) seen.add(pixel());
      seen.delete('000000'); // the bare screen before the window maps
      // Then the page paints its own dark theme; nothing light ever shows.
      assert.equal([...seen][0], '0D1117');
      assert.deepEqual([...seen].filter(isLight), []);
    } finally {
      app.child.kill();
      await app.exited;
      home.remove();
    }
  });

  test('closing the window ends the process with 0', async () => {
    const home = makeHome();
    const win = await Window.open(home);
    try {
      await win.closeWindow();
      assert.equal(await win.app.exited, 0);
    } finally {
      await win.stop();
      home.remove();
    }
  });

  test('a close request goes to the page, which decides (with no connected session it closes)', async () => {
    const home = makeHome();
    const win = await Window.open(home);
    try {
      await win.record('close-requested');
      await requestClose('Morvalen');
      assert.equal(await win.app.exited, 0);
    } finally {
      await win.stop();
      home.remove();
    }
  });

  test('while the page listens, a close request leaves the window to the page; without a listener it closes', async () => {
    const home = makeHome();
    const win = await Window.open(home);
    try {
      // Take the page's own listeners away (ids are small counters), so that this
      // test's listener alone decides.
      const dropAll = 'for (let i = 1; i < 100000; i++) window.__morvalen.unlisten(i); return null;';
      await waitFor(
        () => win.script('return window.__morvalen_host.hasListener("close-requested")'),
        "the page's listener",
        5000,
      ).catch(() => {});
      await win.script(dropAll);
      await win.record('close-requested');
      await requestClose('Morvalen');
      assert.deepEqual(await waitFor(async () => {
        const s = await win.seen('close-requested');
        return s.length === 1 ? s : null;
      }, 'the close request'), [null]);
      assert.deepEqual(await win.invoke('plugin:app|name'), { ok: 'Morvalen' });
      await win.script(dropAll);
      await requestClose('Morvalen');
      assert.equal(await win.app.exited, 0);
    } finally {
      await win.stop();
      home.remove();
    }
  });

  test('plugin:window|destroy ends the process with 0', async () => {
    const home = makeHome();
    const win = await Window.open(home);
    try {
      // The window goes before the reply could travel back: do not wait for it.
      await win.script('window.__morvalen.invoke("plugin:window|destroy"); return null;').catch(() => {});
      assert.equal(await win.app.exited, 0);
    } finally {
      await win.stop();
      home.remove();
    }
  });

  test('localStorage survives a restart', async () => {
    const home = makeHome();
    try {
      const first = await Window.open(home);
      await first.script('localStorage.setItem("morvalen.probe", "kept ✓"); return null;');
      await first.closeWindow();
      assert.equal(await first.app.exited, 0);
      await first.stop();
      const second = await Window.open(home);
      try {
        assert.equal(await second.script('return localStorage.getItem("morvalen.probe")'), 'kept ✓');
      } finally {
        await second.stop();
      }
    } finally {
      home.remove();
    }
  });
});
