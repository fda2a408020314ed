// A locked keyring's unlock prompt, answered after 30 s: has_secret then tells
// the truth, and the window keeps drawing and answering meanwhile. Runs only in
// tests/suites/keyring.sh, which provides a private gnome-keyring and its prompter.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { Window, makeHome, waitFor } from './harness.mjs';

const TYPE_TOOL = process.env.MORVALEN_TYPE_KEYS ?? path.resolve(import.meta.dirname, '../../build/tests/host/morvalen_type_keys');
const PASSWORD = process.env.MORVALEN_KEYRING_PASSWORD;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('has_secret waits on the unlock prompt as long as it is up', { skip: !PASSWORD, timeout: 600000 }, async () => {
  const home = makeHome();
  const win = await Window.open(home);
  try {
    assert.deepEqual(await win.invoke('set_secret', { serverId: 'prompt-test', secret: 'pw' }), { ok: null });
    // Frames drawn by the page. A page just opened on a busy machine draws none for
    // seconds: the prompt comes once it draws on.
    await win.script(`window.__frames = 0;
      const tick = () => { window.__frames++; requestAnimationFrame(tick); }; requestAnimationFrame(tick);`);
    await waitFor(async () => (await win.script('return window.__frames')) >= 10, 'the page drawing');
    // What a call takes on this machine now, before the prompt.
    let start = Date.now();
    assert.ok((await win.invoke('config_path')).ok);
    const control = Date.now() - start;

    execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path',
      '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock',
      "['/org/freedesktop/secrets/collection/login']"]);
    // The call left running in the page.
    await win.script(`window.__has = null;
      window.__morvalen.invoke('has_secret', { serverId: 'prompt-test' })
        .then((v) => (window.__has = { ok: v }), (e) => (window.__has = { err: String(e) }));`);
    const samples = [];
    for (let i = 0; i < 6; i++) {
      await sleep(5000);
      start = Date.now();
      const path_ = await win.invoke('config_path');
      samples.push({ frames: await win.script('return window.__frames'), answeredMs: Date.now() - start, path: path_ });
      assert.equal(await win.script('return window.__has'), null, 'has_secret answered before the prompt did');
    }
    for (let i = 1; i < samples.length; i++) assert.ok(samples[i].frames > samples[i - 1].frames, JSON.stringify(samples));
    // Within 5 s on a quiet machine; on a busy one, plus many times what a call took
    // there before the prompt.
    for (const s of samples) assert.ok(s.path.ok && s.answeredMs < 5000 + 20 * control, JSON.stringify({ ...s, control }));

    execFileSync(TYPE_TOOL, [PASSWORD]);
    const has = await waitFor(() => win.script('return window.__has'), 'has_secret after the prompt', 60000);
    assert.deepEqual(has, { ok: true });
  } finally {
    await win.stop();
    home.remove();
  }
});
