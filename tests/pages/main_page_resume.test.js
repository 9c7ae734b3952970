// The popover loaded again while a recording runs (the pages' web process
// ended and the shell loaded them anew): it shows that recording, with its
// title, timer and meters, and stops it from its button or the strip's.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pagesSuite } = require('./support/suite');
const { IDLE_STATUS, openMain, closeMain, shown, textOf, until, meters } = require('./main_page_fixture');

const suite = pagesSuite();

const RUNNING = Object.freeze({
  is_recording: true,
  elapsed_seconds: 75.4,
  system_level: 0.1,
  mic_level: 0.2,
  title: 'Quarterly review',
  live_notes: [{ text: 'Budget agreed', offsetSeconds: 12, isHighlight: false }],
});

async function recorderShows(page) {
  const shows = await page.evaluate(() => ({
    label: document.getElementById('record-label').textContent,
    livePanel: !document.getElementById('recording-live-panel').classList.contains('hidden'),
    timer: document.getElementById('timer-display').textContent,
    title: document.getElementById('input-title').value,
  }));
  return { ...shows, meters: await meters(page) };
}

const STOPS = [
  ['its own button', (page) => page.click('#btn-record')],
  // The strip's stop button reaches the popover as this event.
  ["the strip's stop", (page, api) => api.fire(page, 'hotkey-toggle-recording', {})],
];

for (const [name, stop] of STOPS) {
  test(`a page loaded during a recording shows it and stops it with ${name}`, async () => {
    let status = RUNNING;
    const view = await openMain(suite.browser, suite.server, { handlers: { get_recorder_status: () => status } });
    const { page, api } = view;

    assert.deepEqual(await recorderShows(page), {
      label: 'Stop & Auto-Sync',
      livePanel: true,
      timer: '01:15',
      meters: ['32%', '64%'],
      title: 'Quarterly review',
    });
    // The timer goes on from the status told, as for a recording started here.
    await api.fire(page, 'recorder-status-changed', { ...RUNNING, elapsed_seconds: 76.1 });
    await until(() => textOf(page, '#timer-display'), '01:16');

    status = IDLE_STATUS;
    await stop(page, api);
    await until(() => textOf(page, '#record-label'), 'Start Recording');
    assert.equal(api.callsOf('stop_and_sync_recording').length, 1);
    assert.equal(api.callsOf('start_recording').length, 0);
    assert.equal(await shown(page, 'recording-live-panel'), false);
    await closeMain(view);
  });
}

test('a page loaded while nothing records, or whose status query fails, stays idle', async () => {
  const answers = [
    () => IDLE_STATUS,
    () => {
      throw 'Recorder lock poisoned';
    },
  ];
  for (const answer of answers) {
    const view = await openMain(suite.browser, suite.server, { handlers: { get_recorder_status: answer } });
    const { page, api } = view;
    assert.equal(await textOf(page, '#record-label'), 'Start Recording');
    assert.equal(await shown(page, 'recording-live-panel'), false);
    // A start from here is a start, not a stop.
    await page.click('#btn-record');
    await until(() => api.callsOf('start_recording').length, 1);
    assert.equal(api.callsOf('stop_and_sync_recording').length, 0);
    await closeMain(view);
  }
});
