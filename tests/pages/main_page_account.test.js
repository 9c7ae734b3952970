// The popover's account side: start-up, sign-in by e-mail, Google and Apple,
// the events that carry a sign-in's outcome, sign-out, the settings drawer,
// pinning around the drop-down lists and the update notice.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pagesSuite } = require('./support/suite');
const { deferred } = require('./support/fake_api');
const {
  ACCOUNT,
  NO_UPDATE,
  openMain,
  closeMain,
  shown,
  textOf,
  layout,
  lastArgs,
  until,
} = require('./main_page_fixture');
const { artifactPath } = require('./support/browser');
const { FOREIGN_PLACES, LOCALE_TAGS, pageTexts } = require('./support/linux_wording');
const i18n = require('../../pages/i18n.js');

const suite = pagesSuite();

const SIGNED_OUT = { signin: true, settings: false, recorder: false, gear: false, gearActive: false, email: '' };
const SIGNED_IN = { signin: false, settings: false, recorder: true, gear: true, gearActive: false, email: ACCOUNT.email };
const DRAWER_OPEN = { ...SIGNED_IN, settings: true, recorder: false, gearActive: true };

function pins(api) {
  return api.callsOf('set_popover_pinned').map((c) => c.args.pinned);
}

test('a failed account query at start shows the sign-in view, translated, with the popover pinned', async () => {
  const view = await openMain(suite.browser, suite.server, { signedIn: false, fresh: true });
  const { page, api } = view;

  assert.deepEqual(await layout(page), SIGNED_OUT);
  assert.equal(await shown(page, 'signin-error'), false);
  assert.deepEqual(pins(api), [true]);
  assert.deepEqual(
    api.calls.map((c) => c.command),
    ['get_autostart_enabled', 'get_account_snapshot', 'set_popover_pinned', 'get_recorder_status', 'check_for_updates'],
  );
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.deepEqual(
    await page.evaluate(() =>
      ['input-email', 'input-password', 'input-title', 'input-note'].map((id) => document.getElementById(id).placeholder),
    ),
    ['Email address', 'Password', 'Meeting title (optional)', 'Add timestamped note (Enter)…'],
  );
  assert.equal(await textOf(page, '#record-label'), 'Start Recording');
  assert.deepEqual([...api.listened].sort(), [
    'auth-error',
    'auth-updated',
    'history-save-error',
    'history-updated',
    'hotkey-mark-highlight',
    'hotkey-toggle-recording',
    'meeting-detected',
    'recorder-error',
    'recorder-status-changed',
    'recording-state-changed',
    'tray-check-updates',
  ]);

  // The script keeps everything inside its closure: the same page without it
  // has the same globals.
  const globals = () => Object.getOwnPropertyNames(window).sort();
  const withScript = await page.evaluate(globals);
  await view.context.route('**/app.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
  const bare = await view.context.newPage();
  await bare.goto(suite.server.url('index.html'));
  assert.deepEqual(withScript, await bare.evaluate(globals));
  await closeMain(view);
});

test('the page follows the web view language: German texts, German destination label', async () => {
  const view = await openMain(suite.browser, suite.server, { locale: 'de-DE' });
  const { page } = view;
  assert.equal(await page.getAttribute('html', 'lang'), 'de');
  const personal = await page.$eval('#select-destination option', (o) => o.textContent);
  assert.notEqual(personal, 'Personal Space (Auto-Sync to iPhone)');
  assert.notEqual(await textOf(page, '#record-label'), 'Start Recording');
  await closeMain(view);
});

// One test per locale: each loads the page afresh, which takes long on a busy machine.
for (const tag of LOCALE_TAGS) {
  test(`in ${tag} the page speaks of the Linux desktop: no text names Windows or its places`, async () => {
    const view = await openMain(suite.browser, suite.server, { locale: tag });
    const { page } = view;
    await page.click('#btn-settings');
    const locale = await page.getAttribute('html', 'lang');
    const texts = { ...i18n.DICTS.en, ...i18n.DICTS[locale] };
    assert.equal(await textOf(page, 'label[for="chk-autostart"]'), texts.autostart, tag);
    assert.equal(await textOf(page, '[data-i18n="micPermission"]'), texts.micPermission, tag);
    assert.equal(await textOf(page, '[data-i18n="footerMeta"]'), texts.footerMeta, tag);
    for (const text of await pageTexts(page)) assert.doesNotMatch(text, FOREIGN_PLACES, `${tag}: ${text}`);
    await page.screenshot({ path: artifactPath(`settings-${locale}.png`) });
    await closeMain(view);
  });
}

test('e-mail sign-in: the typed texts are sent, Continue waits, success renders the recorder view', async () => {
  const answer = deferred();
  const view = await openMain(suite.browser, suite.server, { signedIn: false, handlers: { sign_in_email: () => answer.promise } });
  const { page, api } = view;

  await page.fill('#input-email', 'ada@example.com');
  await page.fill('#input-password', ' pass word ');
  await page.click('#btn-email-submit');
  await until(() => api.callsOf('sign_in_email').length, 1);
  assert.deepEqual(lastArgs(api, 'sign_in_email'), { email: 'ada@example.com', password: ' pass word ' });
  assert.equal(await page.isDisabled('#btn-email-submit'), true);

  answer.resolve(ACCOUNT);
  await until(() => layout(page), SIGNED_IN);
  assert.equal(await page.isDisabled('#btn-email-submit'), false);
  assert.deepEqual(pins(api), [true, false]);
  // The signed-in render reads the lists it shows.
  for (const command of ['list_microphones', 'list_orphaned_recordings', 'list_history']) {
    await until(() => api.callsOf(command).length, 1);
  }
  await closeMain(view);
});

test('e-mail sign-in: an error text shows unchanged and as text; the next attempt clears it', async () => {
  const errors = ['Incorrect email or password.', 'Account check failed (502): <img src=x id=injected> <b>bad</b>'];
  const view = await openMain(suite.browser, suite.server, { signedIn: false, handlers: { sign_in_email: () => { throw errors.shift(); } } });
  const { page, api } = view;

  // The suite.browser's own validation keeps an empty form from reaching the page.
  await page.click('#btn-email-submit');
  assert.equal(api.callsOf('sign_in_email').length, 0);

  await page.fill('#input-email', 'ada@example.com');
  await page.fill('#input-password', 'wrong');
  await page.click('#btn-email-submit');
  await until(() => textOf(page, '#signin-error'), 'Incorrect email or password.');
  assert.equal(await shown(page, 'signin-error'), true);
  assert.equal(await page.isDisabled('#btn-email-submit'), false);
  assert.deepEqual(await layout(page), SIGNED_OUT);

  await page.click('#btn-email-submit');
  await until(() => textOf(page, '#signin-error'), 'Account check failed (502): <img src=x id=injected> <b>bad</b>');
  assert.equal(await page.$$eval('#signin-error *', (nodes) => nodes.length), 0);
  assert.equal(await page.$('#injected'), null);
  await closeMain(view);
});

test('Google sign-in: the button waits for the suite.browser round trip; failure and success', async () => {
  const first = deferred();
  const answers = [first.promise, ACCOUNT];
  const view = await openMain(suite.browser, suite.server, { signedIn: false, handlers: { sign_in_google: () => answers.shift() } });
  const { page } = view;

  await page.click('#btn-google');
  await until(() => page.isDisabled('#btn-google'), true);
  first.reject('No web browser could be opened to sign in with Google (Operation not supported).');
  await until(() => textOf(page, '#signin-error'), 'No web browser could be opened to sign in with Google (Operation not supported).');
  assert.equal(await page.isDisabled('#btn-google'), false);

  await page.click('#btn-google');
  await until(() => layout(page), SIGNED_IN);
  assert.equal(await shown(page, 'signin-error'), false);
  await closeMain(view);
});

test('Apple sign-in: the outcome arrives as auth-error or auth-updated', async () => {
  const opener = ['No web browser could be opened to sign in with Apple (Operation not supported).', null];
  const view = await openMain(suite.browser, suite.server, {
    signedIn: false,
    handlers: {
      start_apple_sign_in: () => {
        const next = opener.shift();
        if (next) throw next;
        return null;
      },
    },
  });
  const { page, api } = view;

  await page.click('#btn-apple');
  await until(() => textOf(page, '#signin-error'), 'No web browser could be opened to sign in with Apple (Operation not supported).');

  await page.click('#btn-apple');
  await until(() => shown(page, 'signin-error'), false);
  assert.equal(await page.isDisabled('#btn-apple'), false);
  assert.equal(api.callsOf('start_apple_sign_in').length, 2);

  assert.equal(await api.fire(page, 'auth-error', 'Apple sign-in failed: <i>state mismatch</i>'), 1);
  assert.equal(await textOf(page, '#signin-error'), 'Apple sign-in failed: <i>state mismatch</i>');
  assert.deepEqual(await layout(page), SIGNED_OUT);

  await api.fire(page, 'auth-updated', ACCOUNT);
  await until(() => layout(page), SIGNED_IN);
  await closeMain(view);
});

test('settings drawer: gear and Done, launch at login, the other buttons, sign-out', async () => {
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      get_autostart_enabled: () => true,
      set_autostart_enabled: ({ enabled }) => {
        if (enabled) throw 'autostart entry not writable';
        return true; // the facility kept the entry
      },
      open_microphone_settings: () => {
        throw 'no sound settings program';
      },
    },
  });
  const { page, api } = view;
  assert.equal(await page.isChecked('#chk-autostart'), true);

  await page.click('#btn-settings');
  assert.deepEqual(await layout(page), DRAWER_OPEN);
  await page.click('#btn-settings-done');
  assert.deepEqual(await layout(page), SIGNED_IN);
  await page.click('#btn-settings');

  // The box shows what the native side answers ...
  await page.click('#chk-autostart');
  await until(() => lastArgs(api, 'set_autostart_enabled'), { enabled: false });
  await until(() => page.isChecked('#chk-autostart'), true);
  // ... and keeps the user's state when the call fails.
  await page.evaluate(() => {
    document.getElementById('chk-autostart').checked = false;
  });
  await page.click('#chk-autostart');
  await until(() => lastArgs(api, 'set_autostart_enabled'), { enabled: true });
  assert.equal(await page.isChecked('#chk-autostart'), true);

  await page.click('#btn-mic-settings');
  await page.click('#btn-hide');
  await page.click('#btn-quit');
  for (const command of ['open_microphone_settings', 'hide_popover', 'quit_app']) {
    await until(() => api.callsOf(command).length, 1);
  }

  await page.click('#btn-signout');
  await until(() => layout(page), SIGNED_OUT);
  assert.equal(api.callsOf('sign_out').length, 1);
  assert.equal(pins(api).at(-1), true);
  await closeMain(view);
});

test('Open Settings: a failure shows the native text in the drawer, as text; a later success clears it', async () => {
  const missing = 'No sound settings program was found (tried gnome-control-center, <b>pavucontrol</b>).';
  const answers = [
    () => {
      throw missing;
    },
    () => null,
  ];
  const view = await openMain(suite.browser, suite.server, {
    handlers: { open_microphone_settings: () => answers.shift()() },
  });
  const { page, api } = view;
  await page.click('#btn-settings');
  assert.equal(await shown(page, 'settings-error'), false);

  await page.click('#btn-mic-settings');
  await until(() => textOf(page, '#settings-error'), missing);
  assert.equal(await shown(page, 'settings-error'), true);
  assert.equal(await page.$$eval('#settings-error *', (nodes) => nodes.length), 0);
  assert.equal(await shown(page, 'recorder-error'), false);
  await page.screenshot({ path: artifactPath('settings-sound-settings-missing.png') });

  await page.click('#btn-mic-settings');
  await until(() => shown(page, 'settings-error'), false);
  assert.equal(api.callsOf('open_microphone_settings').length, 2);
  await closeMain(view);
});

test('a render closes the drawer; tray-check-updates opens it only when signed in', async () => {
  const check = deferred();
  const answers = [NO_UPDATE, check.promise, NO_UPDATE];
  const view = await openMain(suite.browser, suite.server, { handlers: { check_for_updates: () => answers.shift() } });
  const { page, api } = view;

  await page.click('#btn-settings');
  await api.fire(page, 'auth-updated', ACCOUNT);
  assert.deepEqual(await layout(page), SIGNED_IN);

  await api.fire(page, 'tray-check-updates', null);
  assert.deepEqual(await layout(page), DRAWER_OPEN);
  // A visible check: the button waits and the status says so.
  await until(() => textOf(page, '#update-status-text'), 'Checking…');
  assert.equal(await page.isDisabled('#btn-check-updates'), true);
  check.resolve(NO_UPDATE);
  await until(() => textOf(page, '#update-status-text'), 'Up to date (v3.1.2)');
  assert.equal(await page.isDisabled('#btn-check-updates'), false);

  await page.click('#btn-signout');
  await until(() => layout(page), SIGNED_OUT);
  await api.fire(page, 'tray-check-updates', null);
  await until(() => api.callsOf('check_for_updates').length, 3);
  assert.deepEqual(await layout(page), SIGNED_OUT);
  await closeMain(view);
});

test('each drop-down list pins the popover while in use and unpins 150 ms after', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;
  for (const id of ['select-destination', 'select-folder', 'select-mic']) {
    const before = pins(api).length;
    await page.dispatchEvent(`#${id}`, 'mousedown');
    await until(() => pins(api).slice(before), [true]);
    await page.dispatchEvent(`#${id}`, 'change');
    await page.clock.runFor(149);
    assert.deepEqual(pins(api).slice(before), [true], id);
    await page.clock.runFor(1);
    await until(() => pins(api).slice(before), [true, false]);
    await page.dispatchEvent(`#${id}`, 'blur');
    await page.clock.runFor(150);
    await until(() => pins(api).slice(before), [true, false, false]);
  }
  await closeMain(view);
});

test('update notice: an update found at start, the two buttons, then a check without one', async () => {
  const found = { ...NO_UPDATE, latest_version: '3.2.0', has_update: true, notes: 'Fixes <b>audio</b> drift' };
  const answers = [found, NO_UPDATE];
  const view = await openMain(suite.browser, suite.server, { handlers: { check_for_updates: () => answers.shift() } });
  const { page, api } = view;

  await until(() => shown(page, 'update-banner'), true);
  assert.equal(await textOf(page, '#update-banner-title'), 'Update available (v3.2.0)');
  assert.equal(await textOf(page, '#update-banner-sub'), 'Fixes <b>audio</b> drift');
  assert.equal(await textOf(page, '#update-status-text'), 'Update available (v3.2.0)');
  assert.equal(await textOf(page, '#btn-check-updates'), 'Update');

  await page.click('#btn-update-download');
  await until(() => lastArgs(api, 'open_external_url'), { url: found.download_url });
  // With an update known, the settings button downloads instead of checking.
  await page.click('#btn-settings');
  await page.click('#btn-check-updates');
  await until(() => api.callsOf('open_external_url').length, 2);
  assert.equal(api.callsOf('check_for_updates').length, 1);

  // The second check comes through the tray, as the button now downloads.
  await api.fire(page, 'tray-check-updates', null);
  await until(() => textOf(page, '#update-status-text'), 'Up to date (v3.1.2)');
  assert.equal(await shown(page, 'update-banner'), false);
  assert.equal(await textOf(page, '#btn-check-updates'), 'Check Updates');
  await closeMain(view);
});

test('update notice: empty notes, failed checks, and the fallback download page', async () => {
  const noInstaller = {
    ...NO_UPDATE,
    latest_version: '3.3.0',
    has_update: true,
    notes: '',
    download_url: '',
    page_url: 'https://downloads.example.test/linux/',
  };
  const answers = [
    () => {
      throw 'silent failure';
    },
    () => noInstaller,
    () => {
      throw 'Update check failed (500)';
    },
  ];
  const view = await openMain(suite.browser, suite.server, { handlers: { check_for_updates: () => answers.shift()() } });
  const { page, api } = view;

  // A failed silent check at start changes nothing.
  await until(() => api.callsOf('check_for_updates').length, 1);
  assert.equal(await textOf(page, '#update-status-text'), 'v3.1.2');
  assert.equal(await shown(page, 'update-banner'), false);

  await page.click('#btn-settings');
  await page.click('#btn-check-updates');
  await until(() => textOf(page, '#update-status-text'), 'Update available (v3.3.0)');
  assert.equal(await textOf(page, '#update-banner-sub'), 'Click Update to download the latest installer.');

  // Without an installer address the banner opens the download page the
  // check named ...
  await page.click('#btn-settings-done');
  await page.click('#btn-update-download');
  await until(() => lastArgs(api, 'open_external_url'), { url: 'https://downloads.example.test/linux/' });

  // ... and the settings button checks again; a failed visible check says so
  // and keeps what the last good check showed.
  await page.click('#btn-settings');
  await page.click('#btn-check-updates');
  await until(() => textOf(page, '#update-status-text'), 'Could not check for updates.');
  assert.equal(await shown(page, 'update-banner'), true);
  assert.equal(await textOf(page, '#update-banner-title'), 'Update available (v3.3.0)');
  assert.equal(await textOf(page, '#btn-check-updates'), 'Update');
  assert.equal(await page.isDisabled('#btn-check-updates'), false);
  assert.equal(api.callsOf('open_external_url').length, 1);
  await closeMain(view);
});
