// The update notice as the user meets it, fed by this build's real update
// check (the program update_check_answer of tests/app) against manifests that
// a loopback server hands out: a manifest without this platform's entry
// offers no update, and only a manifest that cannot be fetched or read makes
// the check fail.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const { pagesSuite } = require('./support/suite');
const { openMain, closeMain, shown, textOf } = require('./main_page_fixture');

const CHECK_PROGRAM = process.env.CORVAMOTE_UPDATE_CHECK_ANSWER;

const suite = pagesSuite();

// What the manifest address answers next.
let reply = null;
let manifestServer = null;

before(async () => {
  manifestServer = http.createServer((request, response) => {
    response.writeHead(reply.status, { 'Content-Type': reply.type });
    response.end(reply.body);
  });
  await new Promise((resolve) => manifestServer.listen(0, '127.0.0.1', resolve));
});

after(() => new Promise((resolve) => manifestServer.close(resolve)));

// The check's answer to the manifest, as the shell hands it to the page.
async function checkAnswer(manifest) {
  reply = { status: 200, type: 'application/json', ...manifest };
  const url = `http://127.0.0.1:${manifestServer.address().port}/desktop-version.json`;
  const { stdout } = await promisify(execFile)(CHECK_PROGRAM, [url], { timeout: 30000 });
  return JSON.parse(stdout);
}

const UP_TO_DATE = { status: 'Up to date (v3.1.2)', banner: false, button: 'Check Updates' };
const FAILED = { status: 'Could not check for updates.', banner: false, button: 'Check Updates' };

const CASES = [
  {
    name: 'only other platforms',
    manifest: { body: '{"windows":{"version":"9.0.0","downloadUrl":"https://example.test/setup.exe"},"mac":{"version":"9.0.0"}}' },
    shows: UP_TO_DATE,
  },
  { name: 'an empty manifest', manifest: { body: '{}' }, shows: UP_TO_DATE },
  { name: "this platform's entry, not newer", manifest: { body: '{"linux":{"version":"3.1.2"}}' }, shows: UP_TO_DATE },
  {
    name: "this platform's entry, newer",
    manifest: { body: '{"windows":{"version":"9.0.0"},"linux":{"version":"3.2.0","notes":"Steadier sound"}}' },
    shows: { status: 'Update available (v3.2.0)', banner: true, button: 'Update', notes: 'Steadier sound' },
  },
  { name: 'a manifest that is not an object', manifest: { body: '["linux"]' }, shows: FAILED },
  { name: 'a web page instead of a manifest', manifest: { type: 'text/html', body: '<!doctype html><p>Moved</p>' }, shows: FAILED },
  { name: 'a server error', manifest: { status: 503, body: '{"linux":{"version":"9.0.0"}}' }, shows: FAILED },
];

test('the update notice shows what the check finds in each manifest', async () => {
  assert.ok(CHECK_PROGRAM, 'CORVAMOTE_UPDATE_CHECK_ANSWER names the update check program');
  for (const { name, manifest, shows } of CASES) {
    const answer = await checkAnswer(manifest);
    const view = await openMain(suite.browser, suite.server, {
      handlers: {
        check_for_updates: () => {
          if (answer.ok) return answer.value;
          throw answer.error;
        },
      },
    });
    const { page, api } = view;
    // The silent check at start, then one the user asks for from the tray.
    await api.answered(page, 'check_for_updates', 1);
    await api.fire(page, 'tray-check-updates', null);
    await api.answered(page, 'check_for_updates', 2);

    assert.deepEqual(
      {
        status: await textOf(page, '#update-status-text'),
        banner: await shown(page, 'update-banner'),
        button: await textOf(page, '#btn-check-updates'),
        ...(shows.notes ? { notes: await textOf(page, '#update-banner-sub') } : {}),
      },
      shows,
      `${name}: ${JSON.stringify(answer)}`,
    );
    await closeMain(view);
  }
});
