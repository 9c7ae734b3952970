// What the main page's tests share: an account, answers for every command the
// page calls (each test replaces the ones it is about), and opening index.html
// on a paused fake clock so that the 150 ms unpinning runs only when a test
// advances time.
'use strict';

const assert = require('node:assert/strict');
const { openPage, eventually } = require('./support/browser');

const ACCOUNT = Object.freeze({
  signed_in: true,
  account_id: 'acct-1',
  email: 'ada@example.com',
  display_name: 'Ada',
  teams: [
    {
      id: 'team-a',
      name: 'Design',
      folders: [
        { id: 'fold-1', name: 'Specs' },
        { id: 'fold-2', name: 'Reviews' },
      ],
    },
    { id: 'team-b', name: 'Ops', folders: [] },
  ],
});

const NOT_SIGNED_IN = 'Not signed in.';

const NO_UPDATE = Object.freeze({
  current_version: '3.1.2',
  latest_version: '3.1.2',
  has_update: false,
  download_url: 'https://downloads.example.test/setup.exe',
  page_url: 'https://downloads.example.test/',
  notes: '',
});

const IDLE_STATUS = Object.freeze({
  is_recording: false,
  elapsed_seconds: 0,
  system_level: 0,
  mic_level: 0,
  title: null,
  live_notes: [],
});

function historyItem(fields = {}) {
  return {
    id: 'item-1',
    title: 'Weekly sync',
    file_path: '/data/Recordings/item-1.wav',
    recorded_at_ms: 1767268800000,
    duration_seconds: 125.5,
    destination_label: 'Design',
    target_kind: 'team',
    team_id: 'team-a',
    folder_id: null,
    live_notes: [],
    sync_state: 'synced',
    sync_error: null,
    ...fields,
  };
}

// A playable, silent WAV (16 kHz mono 16-bit, 160 samples) as a data URL.
function silentWavDataUrl() {
  const samples = 160;
  const data = samples * 2;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  return `data:audio/wav;base64,${b.toString('base64')}`;
}

// Answers for the 26 commands, as a signed-in user with nothing recorded sees them.
function defaultHandlers() {
  return {
    get_autostart_enabled: () => false,
    set_autostart_enabled: ({ enabled }) => enabled,
    get_account_snapshot: () => ACCOUNT,
    check_for_updates: () => NO_UPDATE,
    set_popover_pinned: () => null,
    set_upload_destination: () => null,
    list_microphones: () => [
      { id: 'mic-built-in', name: 'Built-in Microphone', is_default: true },
      { id: 'mic-usb', name: 'USB Headset', is_default: false },
    ],
    list_orphaned_recordings: () => [],
    list_history: () => [],
    start_recording: () => null,
    get_recorder_status: () => IDLE_STATUS,
    add_live_note: ({ text, isHighlight }) => ({ text, offsetSeconds: 1.5, isHighlight }),
    stop_and_sync_recording: (args) =>
      historyItem({ id: 'stopped-1', destination_label: args.destinationLabel }),
    retry_sync_item: ({ id }) => historyItem({ id }),
    recover_orphaned_recording: ({ id }) => historyItem({ id }),
    discard_orphaned_recording: () => null,
    read_audio_preview_data_url: () => silentWavDataUrl(),
    sign_in_email: () => ACCOUNT,
    sign_in_google: () => ACCOUNT,
    start_apple_sign_in: () => null,
    sign_out: () => null,
    open_external_url: () => null,
    open_microphone_settings: () => null,
    hide_popover: () => null,
    show_popover: () => null,
    quit_app: () => null,
  };
}

// Waits until `read` gives `expected`; generous, as CI machines are slow and shared.
function until(read, expected) {
  return eventually(read, expected, { timeout: 30000 });
}

const CLOCK_START = Date.UTC(2026, 0, 5, 9, 30);

// A finished test's view, kept per browser so that the next test can load the
// page again in it: a fresh context costs a new renderer process each time.
const spareViews = new WeakMap();

function problemCounts(view) {
  const p = view.problems();
  return [p.violations.length, p.consoleErrors.length, p.pageErrors.length];
}

// Opens the popover page and waits until its start-up has rendered. With
// signedIn false the start's account query fails as it does for a signed-out
// user. A test that changes the browser context itself asks for a fresh one.
async function openMain(browser, server, { handlers = {}, signedIn = true, locale, fresh = false } = {}) {
  const table = { ...defaultHandlers(), ...handlers };
  if (!signedIn && !handlers.get_account_snapshot) {
    table.get_account_snapshot = () => {
      throw NOT_SIGNED_IN;
    };
  }

  let view = fresh || locale ? null : spareViews.get(browser);
  spareViews.delete(browser);
  if (view) {
    const { page, api } = view;
    // Leave the previous document first, so that nothing it still does is
    // counted for this test.
    await page.goto('about:blank');
    for (const list of [api.calls, api.emits, api.listened, api.unhandled]) list.length = 0;
    api.drags = 0;
    for (const [command, handler] of Object.entries(table)) api.handle(command, handler);
    await page.goto(server.url('index.html'));
  } else {
    view = await openPage(browser, server.url('index.html'), {
      handlers: table,
      clock: { time: CLOCK_START },
      viewport: { width: 364, height: 584 },
      ...(locale ? { locale } : {}),
    });
    view.reusable = !fresh && !locale;
    // Actions wait for their element: a net against a hang, wide for a busy machine.
    view.page.setDefaultTimeout(60000);
    // Time stands still from here on (also across later loads in this view):
    // timers run only when a test advances the clock.
    await view.page.clock.pauseAt((await view.page.evaluate(() => Date.now())) + 1000);
  }
  view.browser = browser;
  view.problemsBefore = problemCounts(view);

  const { page, api } = view;
  await until(() => api.callsOf('check_for_updates').length, 1);
  if (signedIn) {
    await until(async () => (await shown(page, 'view-recorder')) && (await historyRendered(page)), true);
  } else {
    await until(() => shown(page, 'view-signin'), true);
  }
  return view;
}

// Ends a test's view: nothing the page did may have broken the policy, thrown,
// or called a command the page is not meant to call.
async function closeMain(view) {
  const [violations, consoleErrors, pageErrors] = view.problemsBefore;
  const p = view.problems();
  try {
    assert.deepEqual(
      {
        violations: p.violations.slice(violations),
        consoleErrors: p.consoleErrors.slice(consoleErrors),
        pageErrors: p.pageErrors.slice(pageErrors),
      },
      { violations: [], consoleErrors: [], pageErrors: [] },
    );
    assert.deepEqual(view.api.unhandled, []);
  } catch (error) {
    await view.close();
    throw error;
  }
  if (view.reusable && !spareViews.has(view.browser)) spareViews.set(view.browser, view);
  else await view.close();
}

function historyRendered(page) {
  return page.$eval('#history-list', (list) => list.childElementCount > 0);
}

function shown(page, id) {
  return page.evaluate((elementId) => {
    const node = document.getElementById(elementId);
    return !node.classList.contains('hidden');
  }, id);
}

function textOf(page, selector) {
  return page.$eval(selector, (node) => node.textContent);
}

// The four views' and toggles' visibility, for comparing whole states at once.
function layout(page) {
  return page.evaluate(() => {
    const visible = (id) => !document.getElementById(id).classList.contains('hidden');
    return {
      signin: visible('view-signin'),
      settings: visible('view-settings'),
      recorder: visible('view-recorder'),
      gear: visible('btn-settings'),
      gearActive: document.getElementById('btn-settings').classList.contains('active'),
      email: document.getElementById('account-email').textContent,
    };
  });
}

function lastArgs(api, command) {
  const calls = api.callsOf(command);
  return calls.length ? calls[calls.length - 1].args : undefined;
}

// The meters as the person sees them: each fill's shown width in percent of
// its track. A hidden live panel is measured as it would show once its
// changes have played out.
function meters(page) {
  return page.evaluate(() => {
    const panel = document.getElementById('recording-live-panel');
    const hidden = panel.classList.contains('hidden');
    if (hidden) {
      panel.classList.remove('hidden');
      for (const change of panel.getAnimations({ subtree: true })) change.finish();
    }
    const widths = ['meter-sys', 'meter-mic'].map((id) => {
      const fill = document.getElementById(id).getBoundingClientRect().width;
      const track = document.getElementById(id).parentElement.getBoundingClientRect().width;
      return `${Math.round((fill / track) * 100)}%`;
    });
    if (hidden) panel.classList.add('hidden');
    return widths;
  });
}

module.exports = {
  ACCOUNT,
  NOT_SIGNED_IN,
  NO_UPDATE,
  IDLE_STATUS,
  historyItem,
  silentWavDataUrl,
  defaultHandlers,
  openMain,
  closeMain,
  shown,
  textOf,
  layout,
  lastArgs,
  until,
  meters,
};
