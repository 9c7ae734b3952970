// The popover's recorder: destinations, start and stop, the status it is told
// and its meters, live notes and highlights, the hotkey toggle and the meeting prompt.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pagesSuite } = require('./support/suite');
const { deferred } = require('./support/fake_api');
const { setVisibility, watchWrites, artifactPath } = require('./support/browser');
const {
  ACCOUNT,
  IDLE_STATUS,
  historyItem,
  openMain,
  closeMain,
  shown,
  textOf,
  layout,
  lastArgs,
  until,
  meters,
} = require('./main_page_fixture');

const suite = pagesSuite();

const PERSONAL = 'Personal Space (Auto-Sync to iPhone)';
// The native side tells the page the status when what it shows changes; the
// page itself asks only when a recording starts or the popover comes into view.
const STATUS_EVENT = 'recorder-status-changed';

function options(page, id) {
  return page.$$eval(`#${id} option`, (nodes) => nodes.map((o) => [o.value, o.textContent]));
}


function recordLabel(page) {
  return textOf(page, '#record-label');
}

async function startRecording(page, api) {
  const before = api.callsOf('start_recording').length;
  await page.click('#btn-record');
  await until(() => recordLabel(page), 'Stop & Auto-Sync');
  assert.equal(api.callsOf('start_recording').length, before + 1);
}

async function stopRecording(page, api) {
  const before = api.callsOf('stop_and_sync_recording').length;
  await page.click('#btn-record');
  await until(() => recordLabel(page), 'Start Recording');
  assert.equal(api.callsOf('stop_and_sync_recording').length, before + 1);
  return lastArgs(api, 'stop_and_sync_recording');
}

test('destinations: personal first, one per team, folders only for a team that has them', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;

  assert.deepEqual(await options(page, 'select-destination'), [
    ['personal', PERSONAL],
    ['team:team-a', 'Design'],
    ['team:team-b', 'Ops'],
  ]);
  assert.equal(await shown(page, 'select-folder'), false);

  await page.selectOption('#select-destination', 'team:team-a');
  assert.deepEqual(await options(page, 'select-folder'), [
    ['', 'Default Folder'],
    ['fold-1', 'Specs'],
    ['fold-2', 'Reviews'],
  ]);
  assert.equal(await shown(page, 'select-folder'), true);
  assert.equal(await page.inputValue('#select-folder'), '');

  await page.selectOption('#select-destination', 'team:team-b');
  assert.equal(await shown(page, 'select-folder'), false);

  const cases = [
    ['no teams', { ...ACCOUNT, teams: [] }],
    ['teams missing', { ...ACCOUNT, teams: null }],
  ];
  for (const [name, account] of cases) {
    await api.fire(page, 'auth-updated', account);
    assert.deepEqual(await options(page, 'select-destination'), [['personal', PERSONAL]], name);
    assert.equal(await shown(page, 'select-folder'), false, name);
  }

  // Names from the account are text, never markup.
  await api.fire(page, 'auth-updated', {
    ...ACCOUNT,
    teams: [{ id: 'x', name: '<img src=x id=injected>', folders: [{ id: 'f', name: '<b>F</b>' }] }],
  });
  await page.selectOption('#select-destination', 'team:x');
  assert.deepEqual(await options(page, 'select-destination'), [
    ['personal', PERSONAL],
    ['team:x', '<img src=x id=injected>'],
  ]);
  assert.deepEqual((await options(page, 'select-folder'))[1], ['f', '<b>F</b>']);
  assert.equal(await page.$('#injected'), null);
  await closeMain(view);
});

test('a re-render keeps the chosen team while it is offered and selects the default folder again', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;

  await page.selectOption('#select-destination', 'team:team-a');
  await page.selectOption('#select-folder', 'fold-2');
  await page.click('#btn-settings');
  await api.fire(page, 'auth-updated', ACCOUNT);

  assert.equal((await layout(page)).settings, false);
  assert.equal(await page.inputValue('#select-destination'), 'team:team-a');
  assert.equal(await shown(page, 'select-folder'), true);
  assert.equal(await page.inputValue('#select-folder'), '');

  await api.fire(page, 'auth-updated', { ...ACCOUNT, teams: [ACCOUNT.teams[1]] });
  assert.equal(await page.inputValue('#select-destination'), 'personal');
  assert.equal(await shown(page, 'select-folder'), false);
  await closeMain(view);
});

test('start sends the title, the source boxes and the microphone; stop sends the chosen destination', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;

  await page.fill('#input-title', 'Board review');
  await page.uncheck('#chk-mic');
  await page.click('#btn-settings');
  await page.selectOption('#select-mic', 'mic-usb');
  await page.click('#btn-settings-done');
  await startRecording(page, api);
  assert.deepEqual(lastArgs(api, 'start_recording'), {
    title: 'Board review',
    captureSystem: true,
    captureMic: false,
    micDeviceId: 'mic-usb',
  });
  assert.equal(await shown(page, 'recording-live-panel'), true);
  assert.equal(await page.$eval('#btn-record', (b) => b.classList.contains('recording')), true);

  const cases = [
    { pick: ['personal'], sent: { targetKind: 'personal', teamId: null, folderId: null, destinationLabel: PERSONAL } },
    { pick: ['team:team-a'], sent: { targetKind: 'team', teamId: 'team-a', folderId: null, destinationLabel: 'Design' } },
    { pick: ['team:team-a', 'fold-2'], sent: { targetKind: 'team', teamId: 'team-a', folderId: 'fold-2', destinationLabel: 'Design' } },
    // The folder list keeps Reviews chosen, hidden: a team without folders sends none.
    { pick: ['team:team-b'], sent: { targetKind: 'team', teamId: 'team-b', folderId: null, destinationLabel: 'Ops' } },
  ];
  for (const [i, { pick, sent }] of cases.entries()) {
    if (i > 0) await startRecording(page, api);
    await page.selectOption('#select-destination', pick[0]);
    if (pick[1]) await page.selectOption('#select-folder', pick[1]);
    assert.deepEqual(await stopRecording(page, api), sent, pick.join(' '));
  }
  assert.equal(await shown(page, 'recording-live-panel'), false);
  assert.equal(await page.$eval('#btn-record', (b) => b.classList.contains('recording')), false);
  await closeMain(view);
});

test('a start with no microphone listed sends null; a refused start shows its text and stays idle', async () => {
  const starts = [
    () => {
      throw 'Recording already in progress.';
    },
    () => null,
  ];
  const view = await openMain(suite.browser, suite.server, {
    handlers: { list_microphones: () => [], start_recording: () => starts.shift()() },
  });
  const { page, api } = view;

  await page.click('#btn-record');
  await until(() => textOf(page, '#recorder-error'), 'Recording already in progress.');
  assert.deepEqual(lastArgs(api, 'start_recording'), { title: '', captureSystem: true, captureMic: true, micDeviceId: null });
  assert.equal(await shown(page, 'recorder-error'), true);
  assert.equal(await recordLabel(page), 'Start Recording');
  assert.equal(await shown(page, 'recording-live-panel'), false);
  // Only the start-up's question: no poll.
  await page.clock.runFor(1000);
  assert.equal(api.callsOf('get_recorder_status').length, 1);

  // The next toggle clears the box.
  await startRecording(page, api);
  assert.equal(await shown(page, 'recorder-error'), false);
  await closeMain(view);
});

test('stop: Syncing… while the upload runs, then the stored item opens and the title empties', async () => {
  const upload = deferred();
  const stored = historyItem({ id: 'rec-42', title: 'Board review' });
  let uploaded = false;
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      stop_and_sync_recording: () => upload.promise.then(() => { uploaded = true; return stored; }),
      list_history: () => (uploaded ? [stored, historyItem({ id: 'older' })] : []),
    },
  });
  const { page, api } = view;

  await page.fill('#input-title', 'Board review');
  await startRecording(page, api);
  await page.click('#btn-record');
  await until(() => recordLabel(page), 'Syncing…');
  assert.equal(await page.isDisabled('#btn-record'), true);
  assert.equal(await shown(page, 'recording-live-panel'), true);

  upload.resolve();
  await until(() => recordLabel(page), 'Start Recording');
  await until(() => page.$$eval('.history-card', (cards) => cards.map((c) => c.classList.contains('expanded'))), [true, false]);
  assert.equal(await page.inputValue('#input-title'), '');
  assert.equal(await page.isDisabled('#btn-record'), false);
  assert.equal(await shown(page, 'recording-live-panel'), false);
  await closeMain(view);
});

test('a failed stop shows its text, turns idle, keeps the title and reloads the history', async () => {
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      stop_and_sync_recording: () => {
        throw 'Team publish failed (500): <script>alert(1)</script>';
      },
    },
  });
  const { page, api } = view;
  await page.fill('#input-title', 'Board review');
  await startRecording(page, api);
  const historyReads = api.callsOf('list_history').length;

  await page.click('#btn-record');
  await until(() => textOf(page, '#recorder-error'), 'Team publish failed (500): <script>alert(1)</script>');
  assert.equal(await page.$$eval('#recorder-error *', (n) => n.length), 0);
  assert.equal(await recordLabel(page), 'Start Recording');
  assert.equal(await page.isDisabled('#btn-record'), false);
  assert.equal(await page.inputValue('#input-title'), 'Board review');
  await until(() => api.callsOf('list_history').length, historyReads + 1);
  await closeMain(view);
});

test('the figures: timer and meters from each status told or asked for, reset at stop', async () => {
  // Idle while the page loads, so that it starts the recording itself.
  let status = IDLE_STATUS;
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      get_recorder_status: () => {
        if (status instanceof Error) throw status;
        return status;
      },
    },
  });
  const { page, api } = view;
  const figures = async () => [...(await meters(page)), await textOf(page, '#timer-display')];
  // After the load's question.
  const asks = () => api.callsOf('get_recorder_status').length - 1;

  // Told while idle: nothing changes.
  await api.fire(page, STATUS_EVENT, { ...IDLE_STATUS, is_recording: true, elapsed_seconds: 30, system_level: 0.2 });
  assert.deepEqual(await figures(), ['0%', '0%', '00:00']);

  // The start asks once, at once.
  status = { ...IDLE_STATUS, is_recording: true, elapsed_seconds: 4.5, system_level: 0.05, mic_level: 0 };
  await startRecording(page, api);
  await until(figures, ['16%', '0%', '00:04']);
  assert.equal(asks(), 1);

  const cases = [
    // [system_level, mic_level, elapsed_seconds] → [system width, mic width, timer]
    [[0.1, 0.5, 65.9], ['32%', '100%', '01:05']],
    [[0, 0.3125, 3600], ['0%', '100%', '1:00:00']],
    [[0.2, 0.05, 59.99], ['64%', '16%', '00:59']],
    [[undefined, 0.001, 1], ['0%', '0%', '00:01']],
    [[0.0015625, 1, 2], ['1%', '100%', '00:02']], // 0.5 rounds up
  ];
  for (const [[sys, mic, elapsed], expected] of cases) {
    const told = { ...IDLE_STATUS, is_recording: true, elapsed_seconds: elapsed, system_level: sys, mic_level: mic };
    if (sys === undefined) delete told.system_level;
    assert.equal(await api.fire(page, STATUS_EVENT, told), 1);
    await until(figures, expected);
  }

  // The page keeps no clock of its own: time alone changes nothing and asks nothing.
  await page.clock.runFor(5000);
  assert.deepEqual(await figures(), ['1%', '100%', '00:02']);
  assert.equal(asks(), 1);

  // A failed ask changes nothing.
  status = new Error('status unavailable');
  await setVisibility(page, 'hidden');
  await setVisibility(page, 'visible');
  await api.answered(page, 'get_recorder_status', 2);
  assert.deepEqual(await figures(), ['1%', '100%', '00:02']);

  status = IDLE_STATUS;
  await stopRecording(page, api);
  assert.deepEqual(await figures(), ['0%', '0%', '00:00']);
  await api.fire(page, STATUS_EVENT, { ...IDLE_STATUS, is_recording: true, elapsed_seconds: 9, mic_level: 0.2 });
  assert.deepEqual(await figures(), ['0%', '0%', '00:00']);
  assert.equal(asks(), 2);
  await closeMain(view);
});

test('a meter moves to each new width linearly over 90 ms', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;
  await startRecording(page, api);
  const recordingAt = (level) => ({ ...IDLE_STATUS, is_recording: true, elapsed_seconds: 1, system_level: level });
  await api.fire(page, STATUS_EVENT, recordingAt(0.1));
  await until(() => meters(page), ['32%', '0%']);

  // Told and looked at in one go, so that the change cannot end unseen: the
  // width at 0, 22.5, 45, 67.5 and 90 ms of the change, and after it.
  const seen = await page.evaluate(([event, status]) => {
    window.__corvamoteFakeFire(event, status);
    const fill = document.getElementById('meter-sys');
    const shown = () => Math.round((fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width) * 100);
    const changes = fill.getAnimations();
    if (changes.length !== 1) return { changes: changes.length };
    const [change] = changes;
    change.pause();
    const widths = [0, 22.5, 45, 67.5, 90].map((ms) => {
      change.currentTime = ms;
      return shown();
    });
    change.finish();
    return { changes: 1, widths, after: shown(), others: document.getElementById('meter-mic').getAnimations().length };
  }, [STATUS_EVENT, recordingAt(0.3)]);
  assert.deepEqual(seen, { changes: 1, widths: [32, 48, 64, 80, 96], after: 96, others: 0 });
  await closeMain(view);
});

test('hidden, the page asks nothing; shown, it asks at once; only changed figures are written', async () => {
  let status = IDLE_STATUS;
  const view = await openMain(suite.browser, suite.server, { handlers: { get_recorder_status: () => status } });
  const { page, api } = view;
  status = { ...IDLE_STATUS, is_recording: true, elapsed_seconds: 10.2, system_level: 0.1, mic_level: 0.2 };
  const figures = async () => [...(await meters(page)), await textOf(page, '#timer-display')];
  // After the load's question.
  const asks = () => api.callsOf('get_recorder_status').length - 1;

  await startRecording(page, api);
  await until(figures, ['32%', '64%', '00:10']);
  const writes = await watchWrites(page, ['#timer-display', '#meter-sys', '#meter-mic']);
  // [status told, figures shown, writes of timer, system meter, microphone meter so far]
  const steps = [
    [{ elapsed_seconds: 10.9 }, ['32%', '64%', '00:10'], [0, 0, 0]],
    [{ elapsed_seconds: 11 }, ['32%', '64%', '00:11'], [1, 0, 0]],
    [{ elapsed_seconds: 11.5, system_level: 0.3 }, ['96%', '64%', '00:11'], [1, 1, 0]],
    [{ elapsed_seconds: 11.7, system_level: 0.3, mic_level: 0.5 }, ['96%', '100%', '00:11'], [1, 1, 1]],
    [{ elapsed_seconds: 11.8, system_level: 0.3, mic_level: 0.9 }, ['96%', '100%', '00:11'], [1, 1, 1]],
  ];
  for (const [change, shownFigures, counts] of steps) {
    status = { ...status, ...change };
    await api.fire(page, STATUS_EVENT, status);
    await until(figures, shownFigures);
    assert.deepEqual(Object.values(await writes()), counts, JSON.stringify(change));
  }
  assert.equal(asks(), 1);

  // Hidden: no asks. Shown again: the figures of now, before the clock moves.
  await setVisibility(page, 'hidden');
  await page.clock.runFor(2000);
  assert.equal(asks(), 1);
  status = { ...status, elapsed_seconds: 95, system_level: 0, mic_level: 0.05 };
  await setVisibility(page, 'visible');
  await until(figures, ['0%', '16%', '01:35']);
  await page.clock.runFor(2000);
  assert.equal(asks(), 2);

  // A stop while hidden still empties the figures; shown idle, the page asks nothing.
  await setVisibility(page, 'hidden');
  status = IDLE_STATUS;
  await stopRecording(page, api);
  assert.deepEqual(await figures(), ['0%', '0%', '00:00']);
  await setVisibility(page, 'visible');
  await page.clock.runFor(1000);
  assert.equal(asks(), 2);
  await closeMain(view);
});

test('a lost source is named under the meters while it is away, and not after it is back or the recording stops', async () => {
  // Idle while the page loads, so that it starts the recording itself.
  let status = IDLE_STATUS;
  const view = await openMain(suite.browser, suite.server, { handlers: { get_recorder_status: () => status } });
  const { page, api } = view;
  const lostNote = async () => ((await shown(page, 'source-lost')) ? textOf(page, '#source-lost') : '');
  const base = { ...IDLE_STATUS, is_recording: true, elapsed_seconds: 4, system_level: 0.1, mic_level: 0.2 };
  status = base;
  await startRecording(page, api);
  assert.equal(await lostNote(), '');

  // [what the status told says is lost, the note then]
  const steps = [
    [{ system_lost: false, mic_lost: true }, 'Microphone lost — waiting for it to come back'],
    [{ system_lost: true, mic_lost: true }, 'System audio and microphone lost — waiting for them to come back'],
    [{ system_lost: true, mic_lost: false }, 'System audio lost — waiting for it to come back'],
    [{ system_lost: false, mic_lost: false }, ''],
    [{ system_lost: 'true', mic_lost: 1 }, ''],
    [{ mic_lost: true }, 'Microphone lost — waiting for it to come back'],
  ];
  for (const [lost, text] of steps) {
    assert.equal(await api.fire(page, STATUS_EVENT, { ...base, ...lost }), 1);
    await until(lostNote, text);
  }
  // The timer and meters go on beside it.
  assert.equal(await textOf(page, '#timer-display'), '00:04');
  await page.screenshot({ path: artifactPath('popover-source-lost.png') });

  // Stopped while the microphone is away: the note goes with the recording.
  status = IDLE_STATUS;
  await stopRecording(page, api);
  assert.equal(await lostNote(), '');
  await closeMain(view);
});

test('live notes: Enter sends a non-blank note untrimmed, ★ a highlight; failures keep the text, show why', async () => {
  let failNotes = false;
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      add_live_note: ({ text, isHighlight }) => {
        if (failNotes) throw 'Not currently recording';
        return { text, offsetSeconds: 3, isHighlight };
      },
    },
  });
  const { page, api } = view;
  const notes = () => api.callsOf('add_live_note').map((c) => c.args);

  // Not recording: the controls do nothing.
  await page.dispatchEvent('#btn-highlight', 'click');
  await startRecording(page, api);

  await page.fill('#input-note', '   ');
  await page.press('#input-note', 'Enter');
  await page.fill('#input-note', ' action item ');
  await page.press('#input-note', 'Enter');
  await until(() => page.inputValue('#input-note'), '');
  assert.deepEqual(notes(), [{ text: ' action item ', isHighlight: false }]);

  await page.click('#btn-highlight');
  await until(() => notes().length, 2);
  await page.fill('#input-note', 'key point');
  await page.click('#btn-highlight');
  await until(() => page.inputValue('#input-note'), '');
  assert.deepEqual(notes().slice(1), [
    { text: '', isHighlight: true },
    { text: 'key point', isHighlight: true },
  ]);

  // Enter that confirms an input-method composition is not a send.
  await page.fill('#input-note', 'にほんご');
  await page.$eval('#input-note', (input) =>
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true })),
  );
  assert.equal(await page.inputValue('#input-note'), 'にほんご');
  await page.press('#input-note', 'Enter');
  await until(() => page.inputValue('#input-note'), '');
  assert.deepEqual(notes().slice(3), [{ text: 'にほんご', isHighlight: false }]);

  failNotes = true;
  await page.fill('#input-note', 'kept');
  await page.press('#input-note', 'Enter');
  await page.click('#btn-highlight');
  await until(() => notes().length, 6);
  assert.equal(await page.inputValue('#input-note'), 'kept');
  await until(() => textOf(page, '#recorder-error'), 'Not currently recording');
  assert.equal(await shown(page, 'recorder-error'), true);

  // The next note taken clears the reason.
  failNotes = false;
  await page.press('#input-note', 'Enter');
  await until(() => page.inputValue('#input-note'), '');
  assert.equal(await shown(page, 'recorder-error'), false);
  await closeMain(view);
});

test('the title and note fields take at most the 1,000 and 10,000 characters the recorder keeps', async () => {
  const view = await openMain(suite.browser, suite.server, { handlers: { add_live_note: () => null } });
  const { page, api } = view;
  await page.fill('#input-title', 't'.repeat(1500));
  assert.equal((await page.inputValue('#input-title')).length, 1000);
  await startRecording(page, api);
  assert.equal(lastArgs(api, 'start_recording').title, 't'.repeat(1000));

  await page.fill('#input-note', 'n'.repeat(10_500));
  await page.press('#input-note', 'Enter');
  await until(() => api.callsOf('add_live_note').length, 1);
  assert.equal(lastArgs(api, 'add_live_note').text, 'n'.repeat(10_000));
  await closeMain(view);
});

test('the highlight hotkey sends an empty highlight only while recording and leaves the note alone', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;

  assert.equal(await api.fire(page, 'hotkey-mark-highlight', null), 1);
  await startRecording(page, api);
  await page.fill('#input-note', 'draft');
  await api.fire(page, 'hotkey-mark-highlight', null);
  await until(() => api.callsOf('add_live_note').map((c) => c.args), [{ text: '', isHighlight: true }]);
  assert.equal(await page.inputValue('#input-note'), 'draft');

  await stopRecording(page, api);
  await api.fire(page, 'hotkey-mark-highlight', null);
  await page.clock.runFor(200);
  assert.equal(api.callsOf('add_live_note').length, 1);
  await closeMain(view);
});

test('the toggle hotkey works only when signed in; signing out leaves a recording running', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;

  await api.fire(page, 'hotkey-toggle-recording', null);
  await until(() => recordLabel(page), 'Stop & Auto-Sync');

  await page.click('#btn-settings');
  await page.click('#btn-signout');
  await until(async () => (await layout(page)).signin, true);
  await api.fire(page, 'hotkey-toggle-recording', {});
  await api.fire(page, 'meeting-detected', 'Zoom');
  await page.clock.runFor(200);
  assert.equal(api.callsOf('stop_and_sync_recording').length, 0);
  assert.equal(await shown(page, 'meeting-nudge'), false);

  await api.fire(page, 'auth-updated', ACCOUNT);
  assert.equal(await shown(page, 'recording-live-panel'), true);
  assert.equal(await recordLabel(page), 'Stop & Auto-Sync');
  await api.fire(page, 'hotkey-toggle-recording', null);
  await until(() => recordLabel(page), 'Start Recording');
  assert.equal(api.callsOf('stop_and_sync_recording').length, 1);
  await closeMain(view);
});

test('a toggle while a start or a stop is under way is refused in words; one while hidden shows the popover', async () => {
  const STARTING = 'The recording was still starting, so that press was ignored. Press again to stop it.';
  const STOPPING = 'The recording was still stopping, so that press was ignored. Press again to start a new one.';
  const start = deferred();
  const stop = deferred();
  const stored = historyItem({ id: 'rec-7', sync_state: 'syncing' });
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      start_recording: () => start.promise,
      stop_and_sync_recording: () => stop.promise,
      list_history: () => [stored],
    },
  });
  const { page, api } = view;

  // A second press of the hotkey and a click on the button while the start
  // is answered: said on the page, which is in view.
  await api.fire(page, 'hotkey-toggle-recording', null);
  await until(() => api.callsOf('start_recording').length, 1);
  await page.click('#btn-record');
  await until(() => textOf(page, '#recorder-error'), STARTING);
  assert.equal(await shown(page, 'recorder-error'), true);
  // The tray's toggle while the popover is hidden brings it forward.
  await setVisibility(page, 'hidden');
  await api.fire(page, 'hotkey-toggle-recording', null);
  await until(() => api.callsOf('show_popover').length, 1);
  await setVisibility(page, 'visible');
  start.resolve(null);
  await until(() => recordLabel(page), 'Stop & Auto-Sync');
  // Still true once the start has settled.
  assert.equal(await textOf(page, '#recorder-error'), STARTING);
  assert.equal(api.callsOf('start_recording').length, 1);

  // The stop clears it; a press while it is answered (the HUD's stop button
  // sends an empty object) is refused in its own words.
  await api.fire(page, 'hotkey-toggle-recording', null);
  await until(() => recordLabel(page), 'Syncing…');
  assert.equal(await shown(page, 'recorder-error'), false);
  await api.fire(page, 'hotkey-toggle-recording', {});
  await until(() => textOf(page, '#recorder-error'), STOPPING);
  await page.clock.runFor(200);
  assert.equal(api.callsOf('start_recording').length, 1);
  assert.equal(api.callsOf('stop_and_sync_recording').length, 1);
  assert.equal(api.callsOf('show_popover').length, 1);

  stop.resolve(stored);
  await until(() => page.$$eval('.history-card.expanded', (cards) => cards.length), 1);
  assert.equal(await recordLabel(page), 'Start Recording');
  assert.equal(await textOf(page, '#recorder-error'), STOPPING);

  // Once settled, the next toggle starts again and the words go.
  await api.fire(page, 'hotkey-toggle-recording', null);
  await until(() => api.callsOf('start_recording').length, 2);
  await until(() => recordLabel(page), 'Stop & Auto-Sync');
  assert.equal(await shown(page, 'recorder-error'), false);
  await closeMain(view);
});

test('a recording the native side ended on its own: idle, history reloaded, its message shown; a stop of its own is left to itself', async () => {
  const upload = deferred();
  const view = await openMain(suite.browser, suite.server, {
    handlers: { stop_and_sync_recording: () => upload.promise },
  });
  const { page, api } = view;
  const message = 'Recording stopped: the disk is full (No space left on device). What was recorded until then is kept in the history with its title and notes.';

  // Announcements that change nothing: idle already, or a start.
  await api.fire(page, 'recording-state-changed', false);
  await startRecording(page, api);
  await api.fire(page, 'recording-state-changed', true);
  assert.equal(await recordLabel(page), 'Stop & Auto-Sync');

  const historyReads = api.callsOf('list_history').length;
  await api.fire(page, 'recording-state-changed', false);
  await api.fire(page, 'history-updated', null);
  await api.fire(page, 'recorder-error', message);
  await until(() => recordLabel(page), 'Start Recording');
  assert.equal(await shown(page, 'recording-live-panel'), false);
  assert.equal(await textOf(page, '#recorder-error'), message);
  await until(() => api.callsOf('list_history').length >= historyReads + 1, true);
  assert.equal(api.callsOf('stop_and_sync_recording').length, 0);

  // The page's own stop announces the stop too, before its upload ends: the
  // button keeps saying so until the stop answers.
  await startRecording(page, api);
  assert.equal(await shown(page, 'recorder-error'), false, 'a new start clears the old message');
  await page.click('#btn-record');
  await until(() => recordLabel(page), 'Syncing…');
  await api.fire(page, 'recording-state-changed', false);
  assert.equal(await recordLabel(page), 'Syncing…');
  upload.resolve(historyItem({ id: 'rec-9' }));
  await until(() => recordLabel(page), 'Start Recording');
  await closeMain(view);
});

test('a history that could not be saved is said above the list until it is saved again', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;
  assert.equal(await shown(page, 'history-error'), false);
  const message = 'The history could not be saved (cannot write /data/history.json.tmp: No space left on device). It is saved again at the next change.';
  await api.fire(page, 'history-save-error', message);
  assert.equal(await textOf(page, '#history-error'), message);
  assert.equal(await shown(page, 'history-error'), true);
  await api.fire(page, 'history-save-error', null);
  assert.equal(await shown(page, 'history-error'), false);
  await closeMain(view);
});

test('the chosen destination is told to the native side whenever it changes', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;
  const told = () => lastArgs(api, 'set_upload_destination');

  await until(told, { targetKind: 'personal', teamId: null, folderId: null, destinationLabel: PERSONAL });
  await page.selectOption('#select-destination', 'team:team-a');
  await until(told, { targetKind: 'team', teamId: 'team-a', folderId: null, destinationLabel: 'Design' });
  await page.selectOption('#select-folder', 'fold-2');
  await until(told, { targetKind: 'team', teamId: 'team-a', folderId: 'fold-2', destinationLabel: 'Design' });
  await closeMain(view);
});

test('the meeting prompt: fills a blank title, never a typed one, and records from its button', async () => {
  const view = await openMain(suite.browser, suite.server);
  const { page, api } = view;

  await page.fill('#input-title', '   ');
  await api.fire(page, 'meeting-detected', 'Zoom');
  assert.equal(await shown(page, 'meeting-nudge'), true);
  assert.equal(await textOf(page, '#nudge-title'), 'Zoom meeting detected');
  assert.equal(await page.inputValue('#input-title'), 'Zoom Meeting');

  await page.fill('#input-title', 'Board review');
  await api.fire(page, 'meeting-detected', '<img src=x id=injected> Webex');
  assert.equal(await textOf(page, '#nudge-title'), '<img src=x id=injected> Webex meeting detected');
  assert.equal(await page.$('#injected'), null);
  assert.equal(await page.inputValue('#input-title'), 'Board review');

  await page.click('#btn-nudge-start');
  await until(() => recordLabel(page), 'Stop & Auto-Sync');
  assert.equal(lastArgs(api, 'start_recording').title, 'Board review');
  assert.equal(await shown(page, 'meeting-nudge'), false);

  // While recording the event changes nothing, and the prompt's button is inert.
  await page.fill('#input-title', '');
  await api.fire(page, 'meeting-detected', 'Microsoft Teams');
  await page.dispatchEvent('#btn-nudge-start', 'click');
  await page.clock.runFor(200);
  assert.equal(await shown(page, 'meeting-nudge'), false);
  assert.equal(await page.inputValue('#input-title'), '');
  assert.equal(api.callsOf('start_recording').length, 1);
  assert.equal(api.callsOf('stop_and_sync_recording').length, 0);
  await closeMain(view);
});
