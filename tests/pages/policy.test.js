// Both pages under the real content-security policy: they load without a
// violation, ask for nothing but the seven page files, can't reach the
// network, and show texts from the native side as text.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pagesSuite } = require('./support/suite');
const fs = require('node:fs');
const path = require('node:path');
const { startPagesServer, PAGE_FILES, PAGES_DIR } = require('./support/server');
const { openPage, eventually } = require('./support/browser');

const NO_PROBLEMS = { violations: [], consoleErrors: [], pageErrors: [] };
const HAS_APP_JS = fs.existsSync(path.join(PAGES_DIR, 'app.js'));

const suite = pagesSuite();

// Answers for the main page's start-up, signed in, with markup in every text
// that the native side hands over.
const HOSTILE = '<img src="x" onerror="window.__injected = 1"><b>Weekly</b> & sync';
const SIGNED_IN_HANDLERS = {
  get_autostart_enabled: () => false,
  get_account_snapshot: () => ({
    signed_in: true,
    account_id: 'acc-1',
    email: '<i>ada</i>@example.com',
    display_name: 'Ada',
    teams: [{ id: 't1', name: '<b>Design</b> team', folders: [{ id: 'f1', name: '<u>Q3</u>' }] }],
  }),
  check_for_updates: () => ({
    current_version: '3.1.2',
    latest_version: '3.1.2',
    has_update: false,
    download_url: '',
    page_url: '',
    notes: '',
  }),
  set_popover_pinned: () => null,
  list_microphones: () => [{ id: 'mic-1', name: '<b>USB</b> microphone', is_default: true }],
  list_orphaned_recordings: () => [],
  list_history: () => [
    {
      id: 'rec-1',
      title: HOSTILE,
      file_path: '/tmp/rec-1.wav',
      recorded_at_ms: 1700000000000,
      duration_seconds: 61.5,
      destination_label: '<b>Design</b> team',
      target_kind: 'team',
      team_id: 't1',
      folder_id: null,
      live_notes: [{ text: '<script>window.__injected = 2</script>', offsetSeconds: 3, isHighlight: true }],
      sync_state: 'synced',
      sync_error: null,
    },
  ],
};

function watchRequests(page) {
  const paths = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    paths.push(url.origin === suite.server.origin ? url.pathname : req.url());
  });
  return paths;
}

for (const file of ['index.html', 'hud.html']) {
  test(`${file} loads under the policy without a violation and asks only for page files`, async () => {
    const view = await openPage(suite.browser, suite.server.url(file), {
      handlers: { ...SIGNED_IN_HANDLERS, get_recorder_status: () => ({ is_recording: false }) },
      withhold: HAS_APP_JS ? [] : ['app.js'],
      clock: { time: 1700000000000 },
    });
    const requests = watchRequests(view.page);
    await view.page.reload();
    await view.page.clock.runFor(2000);
    await view.page.waitForLoadState('load');
    const allowed = Object.keys(PAGE_FILES).map((name) => `/${name}`);
    const outside = requests.filter((p) => !allowed.includes(p) && p !== '/favicon.ico');
    assert.deepEqual(outside, []);
    assert.ok(requests.includes('/i18n.js'));
    assert.deepEqual(view.problems(), NO_PROBLEMS);
    await view.close();
  });
}

test('the policy refuses remote scripts, images, styles and fetches', async () => {
  const other = await startPagesServer();
  const view = await openPage(suite.browser, suite.server.url('index.html'), { withhold: ['app.js'] });
  const blocked = await view.page.evaluate(async (origin) => {
    const load = (tag, attrs) =>
      new Promise((resolve) => {
        const el = document.createElement(tag);
        el.onload = () => resolve('loaded');
        el.onerror = () => resolve('refused');
        Object.assign(el, attrs);
        document.head.append(el);
      });
    let fetched;
    try {
      await fetch(`${origin}/i18n.js`);
      fetched = 'loaded';
    } catch {
      fetched = 'refused';
    }
    return {
      script: await load('script', { src: `${origin}/i18n.js` }),
      image: await load('img', { src: `${origin}/icon.png` }),
      style: await load('link', { rel: 'stylesheet', href: `${origin}/styles.css` }),
      fetch: fetched,
    };
  }, other.origin);
  assert.deepEqual(blocked, { script: 'refused', image: 'refused', style: 'refused', fetch: 'refused' });
  await eventually(
    () => view.problems().violations.map((v) => v.directive).sort(),
    ['connect-src', 'img-src', 'script-src-elem', 'style-src-elem'],
  );
  await view.close();
  await other.close();
});

test('the main page shows titles, names, notes and e-mails with markup as text', { skip: !HAS_APP_JS && 'app.js is not in this tree yet' }, async () => {
  const view = await openPage(suite.browser, suite.server.url('index.html'), {
    viewport: { width: 364, height: 584 },
    handlers: SIGNED_IN_HANDLERS,
  });
  const { page } = view;
  await eventually(() => page.locator('.history-title').allTextContents(), [HOSTILE]);
  await eventually(() => page.textContent('#account-email'), '<i>ada</i>@example.com');
  await eventually(
    () => page.$$eval('#select-destination option', (opts) => opts.map((o) => o.textContent)).then((t) => t.slice(1)),
    ['<b>Design</b> team'],
  );
  await eventually(() => page.$$eval('#select-mic option', (opts) => opts.map((o) => o.textContent)), ['<b>USB</b> microphone']);
  await page.click('.history-item');
  await eventually(() => page.locator('.note-chip').count(), 1);
  assert.ok((await page.textContent('.note-chip')).includes('<script>window.__injected = 2</script>'));
  assert.equal(await page.locator('#history-list b, #history-list img, #history-list script, #account-email i').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await view.close();
});
