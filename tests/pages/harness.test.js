// The page-test harness itself: the server serves like the shell, the fake page
// API answers and records, and policy violations are caught.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPagesServer, STYLE_NONCE_PLACEHOLDER } = require('./support/server');
const { launchBrowser, openPage, eventually } = require('./support/browser');
const { deferred, pending } = require('./support/fake_api');

const FIXTURE = {
  'index.html': `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="styles.css"></head>
<body><p id="out">start</p><p id="styled" style="color: rgb(1, 2, 3)">x</p><script src="app.js"></script></body></html>`,
  'hud.html': `<!doctype html><html><head><meta charset="utf-8">
<style nonce="${STYLE_NONCE_PLACEHOLDER}">#a { color: rgb(0, 128, 0); }</style>
<style>#b { color: rgb(255, 0, 0); }</style></head>
<body><p id="a">a</p><p id="b">b</p><script>document.title = 'inline ran';</script><script src="hud.js"></script></body></html>`,
  'styles.css': 'p { margin: 0; }',
  'app.js': `
const out = document.getElementById('out');
const seen = [];
window.corvamote.listen('ping', (e) => { seen.push(e); out.textContent = JSON.stringify(seen); });
window.run = async (command, args) => {
  try { return { value: await window.corvamote.invoke(command, args) }; } catch (error) { return { error }; }
};`,
  'hud.js': '',
  'i18n.js': '',
  'icon.png': '',
  'extra.js': 'not a page file',
};

let dir;
let server;
let browser;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvamote-pages-fixture-'));
  for (const [name, text] of Object.entries(FIXTURE)) fs.writeFileSync(path.join(dir, name), text);
  server = await startPagesServer({ pagesDir: dir });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('serves only the seven page files, the policy on HTML, a fresh nonce per serving', async () => {
  const first = await fetch(server.url('hud.html'));
  const firstBody = await first.text();
  const [nonce] = server.lastNonces('hud.html');
  const second = await fetch(server.url('hud.html'));
  const [nonce2] = server.lastNonces('hud.html');

  assert.match(nonce, /^[A-Za-z0-9+/]{22}==$/);
  assert.notEqual(nonce, nonce2);
  assert.ok(firstBody.includes(`nonce="${nonce}"`) && !firstBody.includes(STYLE_NONCE_PLACEHOLDER));
  assert.equal(
    first.headers.get('content-security-policy'),
    "default-src 'self'; media-src 'self' data: blob:; img-src 'self' data:; " +
      `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'; script-src 'self'`,
  );
  assert.ok(second.headers.get('content-security-policy').includes(`'nonce-${nonce2}'`));

  const index = await fetch(server.url('index.html'));
  assert.equal(
    index.headers.get('content-security-policy'),
    "default-src 'self'; media-src 'self' data: blob:; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'",
  );
  const script = await fetch(server.url('app.js'));
  assert.equal(script.headers.get('content-security-policy'), null);
  assert.equal(script.headers.get('content-type'), 'text/javascript; charset=utf-8');

  for (const name of ['extra.js', '', 'pages/index.html', '..%2Findex.html', 'INDEX.HTML', 'favicon.ico']) {
    const res = await fetch(server.url(name));
    assert.equal(res.status, 404, name);
  }
});

test('the fake API answers, rejects, stays pending, records and delivers events', async () => {
  const later = deferred();
  const view = await openPage(browser, server.url('index.html'), {
    handlers: {
      echo: (args) => ({ got: args }),
      nothing: () => undefined,
      refuse: () => {
        throw 'Recording already in progress.';
      },
      refuseLater: async () => {
        throw new Error('Session expired. Please sign in again.');
      },
      hang: () => pending(),
      later: () => later.promise,
    },
  });
  const { page, api } = view;
  const run = (command, args) => page.evaluate(([c, a]) => window.run(c, a), [command, args]);

  assert.deepEqual(await run('echo', { title: '<b>x</b>', n: 1 }), { value: { got: { title: '<b>x</b>', n: 1 } } });
  assert.deepEqual(await run('echo'), { value: { got: {} } });
  assert.deepEqual(await run('nothing', {}), { value: null });
  assert.deepEqual(await run('refuse', {}), { error: 'Recording already in progress.' });
  assert.deepEqual(await run('refuseLater', {}), { error: 'Session expired. Please sign in again.' });
  assert.deepEqual(await run('unknown_command', {}), { error: 'no fake handler for unknown_command' });
  assert.deepEqual(api.unhandled, ['unknown_command']);

  const hanging = await page.evaluate(() =>
    Promise.race([window.run('hang', {}), new Promise((r) => setTimeout(() => r('still pending'), 100))]),
  );
  assert.equal(hanging, 'still pending');

  const settled = page.evaluate(() => window.run('later', {}));
  later.resolve([1, 2]);
  assert.deepEqual(await settled, { value: [1, 2] });
  assert.deepEqual(
    api.calls.map((c) => [c.command, c.answered]),
    [
      ['echo', true],
      ['echo', true],
      ['nothing', true],
      ['refuse', true],
      ['refuseLater', true],
      ['unknown_command', true],
      ['hang', false],
      ['later', true],
    ],
  );

  assert.deepEqual(api.listened, ['ping']);
  assert.equal(await api.fire(page, 'ping', { a: 1 }), 1);
  assert.equal(await api.fire(page, 'other', null), 0);
  await eventually(() => page.textContent('#out'), '[{"event":"ping","payload":{"a":1}}]');

  await page.evaluate(async () => {
    await window.corvamote.emit('hotkey-toggle-recording', {});
    await window.corvamote.emit('bare');
    await window.corvamote.startDragging();
  });
  assert.deepEqual(api.emits, [
    { event: 'hotkey-toggle-recording', payload: {} },
    { event: 'bare', payload: null },
  ]);
  assert.equal(api.drags, 1);
  assert.deepEqual(view.problems(), { violations: [], consoleErrors: [], pageErrors: [] });
  await view.close();
});

test('policy violations are reported; the nonce style applies, other inline styles do not', async () => {
  const view = await openPage(browser, server.url('hud.html'));
  const { page } = view;
  const colour = (id) => page.$eval(id, (el) => getComputedStyle(el).color);
  assert.equal(await colour('#a'), 'rgb(0, 128, 0)');
  assert.equal(await colour('#b'), 'rgb(0, 0, 0)');
  assert.notEqual(await page.title(), 'inline ran');
  await eventually(() => view.problems().violations.map((v) => v.directive).sort(), ['script-src-elem', 'style-src-elem']);
  assert.ok(view.problems().consoleErrors.some((text) => text.includes('Content Security Policy')));
  await view.close();
});

test('the fake clock drives page timers; withheld scripts are served empty', async () => {
  const view = await openPage(browser, server.url('index.html'), {
    clock: { time: 0 },
    withhold: ['app.js'],
  });
  const { page } = view;
  assert.equal(await page.evaluate(() => typeof window.run), 'undefined');
  await page.evaluate(() => {
    window.ticks = 0;
    setInterval(() => {
      window.ticks += 1;
    }, 500);
  });
  await new Promise((r) => setTimeout(r, 700));
  assert.equal(await page.evaluate(() => window.ticks), 0);
  await page.clock.runFor(1600);
  assert.equal(await page.evaluate(() => window.ticks), 3);
  assert.equal(await page.$eval('#styled', (el) => getComputedStyle(el).color), 'rgb(1, 2, 3)');
  assert.deepEqual(view.problems(), { violations: [], consoleErrors: [], pageErrors: [] });
  await view.close();
});
