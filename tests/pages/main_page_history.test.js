// The popover's history list (cards, retry, audio and notes preview) and the
// recovery banner for recordings that no history item refers to.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pagesSuite } = require('./support/suite');
const { deferred } = require('./support/fake_api');
const { artifactPath } = require('./support/browser');
const {
  historyItem,
  silentWavDataUrl,
  openMain,
  closeMain,
  shown,
  textOf,
  lastArgs,
  until,
} = require('./main_page_fixture');

const suite = pagesSuite();

// What the list shows: per card its title, sub-line, pill text and classes,
// whether it has a retry button and whether it is expanded.
function cards(page) {
  return page.$$eval('#history-list .history-card', (nodes) =>
    nodes.map((card) => ({
      title: card.querySelector('.history-title').textContent,
      sub: card.querySelector('.history-sub').textContent,
      pill: card.querySelector('.status-pill').textContent,
      pillClass: card.querySelector('.status-pill').className,
      retry: card.querySelector('.history-right button') !== null,
      expanded: card.classList.contains('expanded'),
    })),
  );
}

function expandedFlags(page) {
  return page.$$eval('#history-list .history-card', (nodes) => nodes.map((c) => c.classList.contains('expanded')));
}

test('formatDuration, seen in the cards: whole seconds, hours only when needed, never negative', async () => {
  const table = [
    [0, '00:00'],
    [59.9, '00:59'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36000, '10:00:00'],
    [-5, '00:00'],
    [null, '00:00'],
    [undefined, '00:00'],
  ];
  const items = table.map(([seconds], i) => {
    const item = historyItem({ id: `d${i}`, duration_seconds: seconds, destination_label: 'Personal' });
    if (seconds === undefined) delete item.duration_seconds;
    return item;
  });
  const view = await openMain(suite.browser, suite.server, { handlers: { list_history: () => items } });
  assert.deepEqual(
    (await cards(view.page)).map((c) => c.sub),
    table.map(([, text]) => `${text} · Personal`),
  );
  await closeMain(view);
});

test('cards: the first 8 items, pills by sync state, retry only for failed, markup as text', async () => {
  const states = ['synced', 'syncing', 'failed', 'paused', 'synced', 'synced', 'synced', 'synced', 'failed', 'failed'];
  const items = states.map((state, i) =>
    historyItem({ id: `h${i}`, title: `Meeting ${i}`, sync_state: state, duration_seconds: 61 }),
  );
  items[0].title = '<img src=x id=injected>Launch';
  items[0].destination_label = '<b>Design</b>';
  let listed = [];
  const view = await openMain(suite.browser, suite.server, { handlers: { list_history: () => listed } });
  const { page, api } = view;

  assert.deepEqual(
    await page.$$eval('#history-list > *', (n) => n.map((e) => e.textContent)),
    ['No recordings yet'],
  );

  listed = items;
  await api.fire(page, 'history-updated', null);
  await until(async () => (await cards(page)).length, 8);
  const shownCards = await cards(page);
  assert.deepEqual(shownCards.map((c) => c.title), ['<img src=x id=injected>Launch', ...states.slice(1, 8).map((_, i) => `Meeting ${i + 1}`)]);
  assert.equal(shownCards[0].sub, '01:01 · <b>Design</b>');
  assert.equal(await page.$('#injected'), null);
  assert.deepEqual(
    shownCards.slice(0, 4).map((c) => [c.pill, c.pillClass, c.retry]),
    [
      ['Synced', 'status-pill status-synced', false],
      ['Syncing…', 'status-pill status-syncing', false],
      ['Failed', 'status-pill status-failed', true],
      ['Failed', 'status-pill status-paused', false],
    ],
  );
  await closeMain(view);
});

test('retry: sends the id without opening the card; it clears the old error as it starts, success reloads, failure shows the text', async () => {
  const second = deferred();
  const answers = [
    () => {
      throw 'Local audio file no longer exists.';
    },
    () => second.promise,
  ];
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      list_history: () => [historyItem({ id: 'ok-1' }), historyItem({ id: 'bad-1', sync_state: 'failed' })],
      retry_sync_item: (args) => answers.shift()(args),
    },
  });
  const { page, api } = view;
  const reads = api.callsOf('list_history').length;

  await page.click('.history-card:nth-child(2) button');
  await until(() => textOf(page, '#recorder-error'), 'Local audio file no longer exists.');
  assert.deepEqual(lastArgs(api, 'retry_sync_item'), { id: 'bad-1' });
  assert.deepEqual(await expandedFlags(page), [false, false]);
  assert.equal(api.callsOf('list_history').length, reads);

  await page.click('.history-card:nth-child(2) button');
  await until(() => shown(page, 'recorder-error'), false);
  assert.equal(api.callsOf('retry_sync_item').length, 2);
  second.resolve(historyItem({ id: 'bad-1' }));
  await until(() => api.callsOf('list_history').length, reads + 1);
  assert.equal(await shown(page, 'recorder-error'), false);
  assert.equal(api.callsOf('read_audio_preview_data_url').length, 0);
  await closeMain(view);
});

test('a failed card says why, as text in the look of the page\'s errors, wrapped inside the card', async () => {
  const closed = 'Not uploaded: Corvamote was closed during the recording. Retry to upload it.';
  const long =
    'Team publish failed (500): <b>upstream</b> ' + 'x'.repeat(120) + ' the storage service did not answer within the time allowed';
  const items = [
    historyItem({ id: 'f1', title: 'Board review', sync_state: 'failed', sync_error: closed }),
    historyItem({ id: 'f2', title: 'Customer call', sync_state: 'failed', sync_error: long }),
    historyItem({ id: 'f3', sync_state: 'failed', sync_error: null }),
    historyItem({ id: 's1', sync_state: 'synced' }),
    historyItem({ id: 's2', sync_state: 'syncing' }),
  ];
  const view = await openMain(suite.browser, suite.server, { handlers: { list_history: () => items } });
  const { page } = view;

  const reasons = () =>
    page.$$eval('#history-list .history-card', (cards) =>
      cards.map((card) => {
        const reason = card.querySelector('.history-error');
        return reason ? reason.textContent : null;
      }),
    );
  assert.deepEqual(await reasons(), [closed, long, null, null, null]);
  assert.equal(await page.$$eval('.history-error *', (nodes) => nodes.length), 0);

  // Red on a red tint, as the recorder's error box; every line inside its card.
  const look = await page.evaluate(() => {
    const styleOf = (node) => {
      const style = getComputedStyle(node);
      return [style.color, style.backgroundColor, style.fontSize];
    };
    const reasons = [...document.querySelectorAll('.history-error')];
    return {
      reasons: reasons.map(styleOf),
      recorderError: styleOf(document.getElementById('recorder-error')),
      inside: reasons.map((reason) => {
        const box = reason.getBoundingClientRect();
        const card = reason.closest('.history-card').getBoundingClientRect();
        return reason.scrollWidth <= reason.clientWidth && box.left >= card.left && box.right <= card.right;
      }),
      lines: reasons.map((reason) => Math.round(reason.clientHeight / parseFloat(getComputedStyle(reason).lineHeight))),
    };
  });
  assert.deepEqual(look.reasons, [look.recorderError, look.recorderError]);
  assert.deepEqual(look.inside, [true, true]);
  assert.ok(look.lines[1] >= 3, `the long reason takes ${look.lines[1]} lines`);
  await page.screenshot({ path: artifactPath('history-failed-reasons.png'), fullPage: true });

  // Clicking the reason opens nothing; the card's row still does.
  await page.click('.history-card:nth-child(1) .history-error');
  assert.deepEqual(await expandedFlags(page), [false, false, false, false, false]);
  await page.click('.history-card:nth-child(1) .history-item');
  await until(() => expandedFlags(page), [true, false, false, false, false]);
  assert.deepEqual(await reasons(), [closed, long, null, null, null]);
  await closeMain(view);
});

test('preview: one card open at a time, audio read once per item, notes with their times', async () => {
  const audio = deferred();
  const reads = [() => audio.promise, () => { throw 'Local audio file not found.'; }, () => silentWavDataUrl()];
  const notes = [
    { text: 'Kick-off', offsetSeconds: 5.7, isHighlight: false },
    { text: '<i>decision</i>', offsetSeconds: 3725, isHighlight: true },
  ];
  const items = [
    historyItem({ id: 'a', file_path: '/rec/a.wav', live_notes: notes }),
    historyItem({ id: 'b', file_path: '/rec/b.wav' }),
  ];
  const view = await openMain(suite.browser, suite.server, {
    handlers: { list_history: () => items, read_audio_preview_data_url: (args) => reads.shift()(args) },
  });
  const { page, api } = view;
  const slot = (n) => page.$eval(`.history-card:nth-child(${n}) .history-preview > div`, (s) => s.textContent);
  const audioOf = (n) =>
    page.$eval(`.history-card:nth-child(${n}) audio`, (a) => ({ controls: a.controls, preload: a.preload, src: a.src }));

  await page.click('.history-card:nth-child(1) .history-item');
  await until(() => expandedFlags(page), [true, false]);
  assert.equal(await slot(1), 'Loading audio…');
  assert.deepEqual(
    await page.$$eval('.history-card:nth-child(1) .note-chip', (chips) =>
      chips.map((c) => [c.querySelector('.note-time').textContent, c.lastChild.textContent]),
    ),
    [
      ['00:05', 'Kick-off'],
      ['★ 1:02:05', '<i>decision</i>'],
    ],
  );
  assert.equal(await textOf(page, '.preview-block-head'), 'Live Notes');
  audio.resolve(silentWavDataUrl());
  await until(() => audioOf(1), { controls: true, preload: 'none', src: silentWavDataUrl() });

  // Another card opens and closes the first; its read fails and is not kept.
  await page.click('.history-card:nth-child(2) .history-item');
  await until(() => expandedFlags(page), [false, true]);
  await until(() => slot(2), 'Local audio preview unavailable.');
  assert.equal(await page.$('.history-card:nth-child(2) .notes-list'), null);

  // Closing and opening again: the cached item is not read again, the failed one is.
  await page.click('.history-card:nth-child(2) .history-item');
  await until(() => expandedFlags(page), [false, false]);
  await page.click('.history-card:nth-child(1) .history-item');
  await until(() => audioOf(1), { controls: true, preload: 'none', src: silentWavDataUrl() });
  await page.click('.history-card:nth-child(2) .history-item');
  await until(() => audioOf(2), { controls: true, preload: 'none', src: silentWavDataUrl() });
  assert.deepEqual(
    api.callsOf('read_audio_preview_data_url').map((c) => c.args),
    [{ filePath: '/rec/a.wav' }, { filePath: '/rec/b.wav' }, { filePath: '/rec/b.wav' }],
  );
  await closeMain(view);
});

test('a card that closes or is drawn again empties its audio player', async () => {
  const listed = [historyItem({ id: 'a', file_path: '/rec/a.wav' }), historyItem({ id: 'b', file_path: '/rec/b.wav' })];
  const view = await openMain(suite.browser, suite.server, { handlers: { list_history: () => listed } });
  const { page, api } = view;
  // The player as the page leaves it: in the page or not, its source, whether it holds a resource.
  const player = (name) =>
    page.evaluate((n) => {
      const a = window[n];
      return [a.isConnected, a.getAttribute('src') !== null, a.networkState !== HTMLMediaElement.NETWORK_EMPTY];
    }, name);
  const keepPlayer = (name) => page.evaluate((n) => { window[n] = document.querySelector('#history-list audio'); }, name);

  await page.click('.history-card:nth-child(1) .history-item');
  await until(() => page.$$eval('#history-list audio', (a) => a.length), 1);
  await keepPlayer('first');
  await until(() => player('first'), [true, true, true]);
  await page.click('.history-card:nth-child(1) .history-item');
  await until(() => expandedFlags(page), [false, false]);
  await until(() => player('first'), [false, false, false]);

  // Drawn again while open (the history changed): the old card's player goes, the new one plays.
  await page.click('.history-card:nth-child(2) .history-item');
  await until(() => page.$$eval('#history-list audio', (a) => a.length), 1);
  await keepPlayer('second');
  await api.fire(page, 'history-updated', null);
  await until(() => player('second'), [false, false, false]);
  await until(() => page.$$eval('#history-list audio', (a) => a.map((e) => e.getAttribute('src') !== null)), [true]);
  await closeMain(view);
});

test('the open card survives the double reload after an upload and its audio is read once', async () => {
  const stored = historyItem({ id: 'new-1', file_path: '/rec/new-1.wav' });
  const audio = deferred();
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      list_history: () => [stored],
      read_audio_preview_data_url: () => audio.promise,
      stop_and_sync_recording: () => stored,
    },
  });
  const { page, api } = view;
  await page.click('#btn-record');
  await until(() => textOf(page, '#record-label'), 'Stop & Auto-Sync');
  await page.click('#btn-record');
  await until(() => expandedFlags(page), [true]);
  await page.$eval('.history-card', (card) => card.setAttribute('data-first-render', ''));
  await page.evaluate(() => { window.firstSlot = document.querySelector('.history-preview > div'); });
  // The native side announces the upload too; both renders want the audio.
  await api.fire(page, 'history-updated', null);
  await until(() => page.$$eval('.history-card', (c) => [c.length, c[0].hasAttribute('data-first-render')]), [1, false]);
  assert.equal(await textOf(page, '.history-preview > div'), 'Loading audio…');
  audio.resolve(silentWavDataUrl());
  await until(() => page.$$eval('#history-list audio', (a) => a.length), 1);
  assert.equal(api.callsOf('read_audio_preview_data_url').length, 1);
  // The first render's card left the page before the audio came: it made no player.
  assert.equal(await page.evaluate(() => window.firstSlot.querySelector('audio') !== null), false);
  await closeMain(view);
});

test('recovery banner: count, rows, Recover to the chosen destination and Discard', async () => {
  let orphans = [
    { id: 'orph-1', file_path: '/rec/orph-1.wav', recorded_at_ms: Date.UTC(2026, 2, 5, 12, 7), duration_seconds: 3665, file_size_bytes: 1 },
    { id: 'orph-2', file_path: '/rec/orph-2.wav', recorded_at_ms: Date.UTC(2026, 2, 6, 12, 45), duration_seconds: 42.4, file_size_bytes: 1 },
  ];
  const recovery = deferred();
  const recovered = historyItem({ id: 'orph-1', title: 'Recovered Meeting 2026-03-05 12:07' });
  let history = [];
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      list_orphaned_recordings: () => orphans,
      list_history: () => history,
      recover_orphaned_recording: () => recovery.promise,
      discard_orphaned_recording: ({ id }) => {
        orphans = orphans.filter((o) => o.id !== id);
        return null;
      },
    },
  });
  const { page, api } = view;
  const rows = () => page.$$eval('.recovery-row', (n) => n.map((r) => r.firstChild.textContent));
  const recoverButton = '.recovery-row:nth-child(1) .recovery-actions button:nth-child(1)';

  await until(() => shown(page, 'recovery-banner'), true);
  assert.equal(await textOf(page, '#recovery-sub'), '2 unsaved recording recovered after an unexpected exit.');
  const [first, second] = await rows();
  assert.match(first, /^Mar 5, \d\d:07(\s[AP]M)? · 1:01:05$/u);
  assert.match(second, /^Mar 6, \d\d:45(\s[AP]M)? · 00:42$/u);
  assert.deepEqual(
    await page.$$eval('.recovery-row:nth-child(1) .recovery-actions button', (b) => b.map((x) => x.textContent)),
    ['Recover & Sync', 'Discard'],
  );

  await page.selectOption('#select-destination', 'team:team-a');
  await page.selectOption('#select-folder', 'fold-1');
  await page.click(recoverButton);
  await until(() => textOf(page, recoverButton), 'Recovering…');
  assert.equal(await page.isDisabled(recoverButton), true);
  assert.deepEqual(lastArgs(api, 'recover_orphaned_recording'), {
    id: 'orph-1',
    targetKind: 'team',
    teamId: 'team-a',
    folderId: 'fold-1',
    destinationLabel: 'Design',
  });

  orphans = orphans.slice(1);
  history = [recovered];
  recovery.resolve(recovered);
  await until(rows, [second]);
  await until(() => expandedFlags(page), [true]);
  assert.equal(await textOf(page, '#recovery-sub'), '1 unsaved recording recovered after an unexpected exit.');

  await page.click('.recovery-row .recovery-actions button:nth-child(2)');
  await until(() => shown(page, 'recovery-banner'), false);
  assert.deepEqual(lastArgs(api, 'discard_orphaned_recording'), { id: 'orph-2' });
  assert.deepEqual(await rows(), []);
  await closeMain(view);
});

test('a failed Recover shows its text and enables the button again; a failed Discard reloads nothing', async () => {
  const orphan = { id: 'orph-9', file_path: '/rec/orph-9.wav', recorded_at_ms: 0, duration_seconds: 5, file_size_bytes: 1 };
  const view = await openMain(suite.browser, suite.server, {
    handlers: {
      list_orphaned_recordings: () => [orphan],
      recover_orphaned_recording: () => {
        throw 'Orphaned recording not found.';
      },
      discard_orphaned_recording: () => {
        throw 'busy';
      },
    },
  });
  const { page, api } = view;
  const recoverButton = '.recovery-row .recovery-actions button:nth-child(1)';
  await until(() => shown(page, 'recovery-banner'), true);
  const scans = api.callsOf('list_orphaned_recordings').length;
  const historyReads = api.callsOf('list_history').length;

  await page.click(recoverButton);
  await until(() => textOf(page, '#recorder-error'), 'Orphaned recording not found.');
  assert.equal(await textOf(page, recoverButton), 'Recover & Sync');
  assert.equal(await page.isDisabled(recoverButton), false);
  assert.deepEqual(lastArgs(api, 'recover_orphaned_recording'), {
    id: 'orph-9',
    targetKind: 'personal',
    teamId: null,
    folderId: null,
    destinationLabel: 'Personal Space (Auto-Sync to iPhone)',
  });

  await page.click('.recovery-row .recovery-actions button:nth-child(2)');
  await until(() => api.callsOf('discard_orphaned_recording').length, 1);
  await page.clock.runFor(200);
  assert.equal(api.callsOf('list_orphaned_recordings').length, scans);
  assert.equal(api.callsOf('list_history').length, historyReads);
  assert.equal(await shown(page, 'recovery-banner'), true);

  // The next Recover click clears the box first.
  const again = deferred();
  view.api.handle('recover_orphaned_recording', () => again.promise);
  await page.click(recoverButton);
  await until(() => shown(page, 'recorder-error'), false);
  again.reject('still failing');
  await until(() => textOf(page, '#recorder-error'), 'still failing');
  await closeMain(view);
});
