// The recording strip in headless Chromium with the fake page API: timer,
// notes, highlights, stop, drag, and its look under the real policy.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pagesSuite } = require('./support/suite');
const { openPage, eventually, artifactPath, setVisibility, watchWrites } = require('./support/browser');
const { pending } = require('./support/fake_api');
const { FOREIGN_PLACES, LOCALE_TAGS, pageTexts } = require('./support/linux_wording');
const { DICTS } = require('../../pages/i18n.js');

const NO_PROBLEMS = { violations: [], consoleErrors: [], pageErrors: [] };
const HUD_VIEWPORT = { width: 440, height: 56 };
// The native side tells the strip the status when its second changes; the
// strip itself asks only as it appears.
const STATUS_EVENT = 'recorder-status-changed';

const suite = pagesSuite();

function openHud(handlers, options = {}) {
  return openPage(suite.browser, suite.server.url('hud.html'), {
    handlers,
    clock: { time: 0 },
    viewport: HUD_VIEWPORT,
    ...options,
  });
}

const timerText = (page) => page.textContent('#hud-timer');

test('the strip loads under the policy with its styles, English placeholder and a 00:00 timer', async () => {
  const view = await openHud({ get_recorder_status: () => ({ is_recording: false }) });
  const { page } = view;
  assert.equal(await timerText(page), '00:00');
  assert.equal(await page.getAttribute('#hud-note', 'placeholder'), 'Quick note (Enter)…');
  assert.equal(await page.getAttribute('#hud-mark', 'title'), 'Mark Highlight (Ctrl+Shift+M)');
  assert.equal(await page.textContent('#hud-mark'), '★');
  assert.equal(await page.textContent('#hud-stop'), '■');
  assert.equal(await page.title(), 'Corvamote Live Notes');

  const nonce = await page.$eval('style', (el) => el.nonce);
  assert.deepEqual(suite.server.lastNonces('hud.html'), [nonce]);
  const look = await page.evaluate(() => {
    const pill = getComputedStyle(document.querySelector('.pill'));
    const stop = getComputedStyle(document.getElementById('hud-stop'));
    const box = document.querySelector('.pill').getBoundingClientRect();
    return { background: pill.backgroundColor, radius: pill.borderRadius, stop: stop.backgroundColor, box: [box.x, box.y, box.height] };
  });
  assert.deepEqual(look, {
    background: 'rgba(20, 22, 28, 0.92)',
    radius: '999px',
    stop: 'rgb(220, 38, 38)',
    box: [4, 4, 48],
  });
  // The page's scripts add one global between them: the translation module's
  // (the blank frame gets the fake page API too).
  const added = await page.evaluate(() => {
    const blank = document.createElement('iframe');
    document.body.append(blank);
    const known = new Set(Object.getOwnPropertyNames(blank.contentWindow));
    blank.remove();
    return Object.getOwnPropertyNames(window).filter((name) => !known.has(name) && !name.startsWith('__corvamote'));
  });
  assert.deepEqual(added, ['CM_I18N']);
  assert.deepEqual(await page.evaluate(() => Object.keys(window.CM_I18N)), ['resolve']);
  await page.screenshot({ path: artifactPath('hud.png'), omitBackground: true });
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

test('the placeholder follows the web view language; nothing else is translated', async () => {
  const view = await openHud({ get_recorder_status: () => ({ is_recording: false }) }, { locale: 'ja-JP' });
  const { page } = view;
  assert.equal(await page.getAttribute('#hud-note', 'placeholder'), 'クイックメモ（Enter）…');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.title(), 'Corvamote Live Notes');
  assert.equal(await page.getAttribute('#hud-mark', 'title'), 'Mark Highlight (Ctrl+Shift+M)');
  await view.close();
});

test('in no locale does the strip name Windows or its places', async () => {
  for (const tag of LOCALE_TAGS) {
    const view = await openHud({ get_recorder_status: () => ({ is_recording: false }) }, { locale: tag });
    const texts = await pageTexts(view.page);
    assert.ok(texts.includes('Mark Highlight (Ctrl+Shift+M)'), tag);
    for (const text of texts) assert.doesNotMatch(text, FOREIGN_PLACES, `${tag}: ${text}`);
    await view.close();
  }
});

test('the timer shows the seconds it is told; the strip asks only as it appears', async () => {
  const view = await openHud({ get_recorder_status: () => ({ is_recording: true, elapsed_seconds: 5.25 }) });
  const { page, api } = view;
  const asks = () => api.callsOf('get_recorder_status').length;

  // Shown at load: one ask at once.
  await api.answered(page, 'get_recorder_status', 1);
  assert.deepEqual(api.callsOf('get_recorder_status')[0].args, {});
  assert.equal(await timerText(page), '00:05');

  // [status told, timer after it]
  const steps = [
    [{ is_recording: true, elapsed_seconds: 6.02 }, '00:06'],
    [{ is_recording: true, elapsed_seconds: 59.99 }, '00:59'],
    [{ is_recording: true, elapsed_seconds: 3725 }, '62:05'],
    [{ is_recording: true, elapsed_seconds: 6000.5 }, '100:00'],
    // Not recording: the timer stays.
    [{ is_recording: false, elapsed_seconds: 12 }, '100:00'],
    [{ is_recording: true, elapsed_seconds: -3 }, '00:00'],
    [{ is_recording: true }, '00:00'],
    [{ is_recording: true, elapsed_seconds: 61.9 }, '01:01'],
    [{ is_recording: true, elapsed_seconds: null }, '00:00'],
    [null, '00:00'],
  ];
  for (const [status, text] of steps) {
    assert.equal(await api.fire(page, STATUS_EVENT, status), 1);
    assert.equal(await timerText(page), text, JSON.stringify(status));
  }
  // The strip keeps no clock of its own.
  await page.clock.runFor(5000);
  assert.equal(asks(), 1);
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

test('a failed or unanswered ask keeps the timer, and what is told still shows', async () => {
  let mode = 'fail';
  const view = await openHud({
    get_recorder_status: () => {
      if (mode === 'fail') throw 'Recorder lock poisoned';
      return pending();
    },
  });
  const { page, api } = view;
  await api.answered(page, 'get_recorder_status', 1);
  assert.equal(await timerText(page), '00:00');

  mode = 'hang';
  await setVisibility(page, 'hidden');
  await setVisibility(page, 'visible');
  await eventually(() => api.callsOf('get_recorder_status').length, 2);
  await api.fire(page, STATUS_EVENT, { is_recording: true, elapsed_seconds: 75.5 });
  assert.equal(await timerText(page), '01:15');
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

test('the strip asks only as it appears, once, and rewrites the timer only when its text changes', async () => {
  let answer = { is_recording: true, elapsed_seconds: 5.2 };
  const view = await openHud({ get_recorder_status: () => answer });
  const { page, api } = view;
  const asks = () => api.callsOf('get_recorder_status').length;
  await api.answered(page, 'get_recorder_status', 1);

  // Hidden, as the window is between recordings: no asks at all.
  await setVisibility(page, 'hidden');
  await page.clock.runFor(5000);
  assert.equal(asks(), 1);

  // Shown: the time is asked for before the clock moves; a second "shown"
  // asks nothing more.
  answer = { is_recording: true, elapsed_seconds: 7.5 };
  const writes = await watchWrites(page, ['#hud-timer']);
  await setVisibility(page, 'visible');
  await eventually(() => timerText(page), '00:07');
  await setVisibility(page, 'visible');
  assert.equal(asks(), 2);

  // [seconds told, timer, writes of the timer so far]
  const steps = [
    [7.6, '00:07', 1],
    [8.0, '00:08', 2],
    [8.4, '00:08', 2],
    [61, '01:01', 3],
  ];
  for (const [seconds, text, count] of steps) {
    await api.fire(page, STATUS_EVENT, { is_recording: true, elapsed_seconds: seconds });
    assert.equal(await timerText(page), text);
    assert.equal((await writes())['#hud-timer'], count, `after ${seconds} s`);
  }

  // Hidden again: the strip keeps its last time and asks nothing.
  await setVisibility(page, 'hidden');
  await page.clock.runFor(5000);
  assert.equal(asks(), 2);
  assert.equal(await timerText(page), '01:01');
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

const lostLabel = (page) =>
  page.$eval('#hud-lost', (node) => (node.classList.contains('hidden') ? '' : node.textContent));

test('a lost source is named beside the timer while it is away, and only then', async () => {
  const view = await openHud({ get_recorder_status: () => ({ is_recording: true, elapsed_seconds: 5 }) });
  const { page, api } = view;
  await api.answered(page, 'get_recorder_status', 1);
  assert.equal(await lostLabel(page), '');

  // [what the status told says is lost, the label then]
  const steps = [
    [{ mic_lost: true, system_lost: false }, 'Microphone lost'],
    [{ mic_lost: true, system_lost: true }, 'Sound lost'],
    [{ mic_lost: false, system_lost: true }, 'System audio lost'],
    [{ mic_lost: false, system_lost: false }, ''],
    [{ system_lost: 'true', mic_lost: 1 }, ''],
    [{ mic_lost: true }, 'Microphone lost'],
    [{}, ''],
  ];
  for (const [i, [lost, text]] of steps.entries()) {
    assert.equal(await api.fire(page, STATUS_EVENT, { is_recording: true, elapsed_seconds: 6 + i, ...lost }), 1);
    assert.equal(await lostLabel(page), text, JSON.stringify(lost));
    assert.equal(await timerText(page), `00:${String(6 + i).padStart(2, '0')}`);
  }
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

test('every locale\'s words for a lost source fit the strip whole, beside the note field and its whole hint', async () => {
  const view = await openHud({ get_recorder_status: () => ({ is_recording: true, elapsed_seconds: 754, mic_lost: true }) });
  const { page, api } = view;
  await api.answered(page, 'get_recorder_status', 1);
  // The texts of each locale in turn, as that locale's strip would show them.
  for (const [locale, dict] of Object.entries(DICTS)) {
    for (const key of ['hudBothLost', 'hudSystemLost', 'hudMicLost']) {
      const fit = await page.evaluate(([text, hint]) => {
        const label = document.getElementById('hud-lost');
        const note = document.getElementById('hud-note');
        label.textContent = text;
        note.placeholder = hint;
        const box = (node) => node.getBoundingClientRect();
        const style = getComputedStyle(note);
        const pen = document.createElement('canvas').getContext('2d');
        pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const hintRoom = note.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return {
          shown: !label.classList.contains('hidden'),
          whole: label.scrollWidth <= label.clientWidth && label.scrollHeight <= label.clientHeight,
          inStrip: box(label).top >= box(document.querySelector('.pill')).top && box(label).bottom <= box(document.querySelector('.pill')).bottom,
          beforeNote: box(label).left >= box(document.getElementById('hud-timer')).right && box(label).right <= box(note).left,
          hintWhole: pen.measureText(hint).width <= hintRoom,
          stopInView: box(document.getElementById('hud-stop')).right <= window.innerWidth,
        };
      }, [dict[key], dict.hudPlaceholder]);
      assert.deepEqual(fit, {
        shown: true, whole: true, inStrip: true, beforeNote: true, hintWhole: true, stopInView: true,
      }, `${locale}.${key}`);
      if (key === 'hudSystemLost') await page.screenshot({ path: artifactPath(`hud-lost-${locale}.png`), omitBackground: true });
    }
  }
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

test('Enter sends the note as typed and empties the field; blank or refused notes stay and say why', async () => {
  let refuse = false;
  const view = await openHud({
    get_recorder_status: () => ({ is_recording: true, elapsed_seconds: 1 }),
    add_live_note: (args) => {
      if (refuse) throw 'Not currently recording';
      return { text: args.text.trim(), offsetSeconds: 1, isHighlight: args.isHighlight };
    },
  });
  const { page, api } = view;
  const field = page.locator('#hud-note');

  await field.fill('  <b>decision</b> & next steps ');
  await field.press('Enter');
  await eventually(() => field.inputValue(), '');
  assert.deepEqual(api.callsOf('add_live_note').map((c) => c.args), [
    { text: '  <b>decision</b> & next steps ', isHighlight: false },
  ]);

  await field.fill('   ');
  await field.press('Enter');
  await field.press('a');
  assert.equal(await field.inputValue(), '   a');
  await field.fill('   ');
  await field.press('Enter');
  assert.equal(await field.inputValue(), '   ');

  refuse = true;
  await field.fill('budget');
  await field.press('Enter');
  await api.answered(page, 'add_live_note', 2);
  assert.equal(await field.inputValue(), 'budget');
  // The reason stands in the field's place for five seconds, then the field
  // is back with its text.
  const refusal = page.locator('#hud-note-refusal');
  await eventually(() => refusal.isVisible(), true);
  assert.equal(await refusal.textContent(), 'Not currently recording');
  assert.equal(await field.isVisible(), false);
  await page.screenshot({ path: artifactPath('hud-note-refused.png'), omitBackground: true });
  await page.clock.runFor(4900);
  assert.equal(await refusal.isVisible(), true);
  await page.clock.runFor(100);
  await eventually(() => field.isVisible(), true);
  assert.equal(await refusal.isVisible(), false);
  assert.equal(await field.inputValue(), 'budget');

  // Nothing from the note turned into markup.
  assert.equal(await page.locator('b').count(), 0);
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

test('★ sends a highlight with the field text, or an empty one', async () => {
  let refuse = false;
  const view = await openHud({
    get_recorder_status: () => ({ is_recording: true, elapsed_seconds: 1 }),
    add_live_note: () => {
      if (refuse) throw 'Not currently recording';
      return null;
    },
  });
  const { page, api } = view;
  const field = page.locator('#hud-note');

  await page.click('#hud-mark');
  await eventually(() => api.callsOf('add_live_note').length, 1);
  await field.fill('pricing agreed');
  await page.click('#hud-mark');
  await eventually(() => field.inputValue(), '');
  refuse = true;
  await field.fill('keep me');
  await page.click('#hud-mark');
  await api.answered(page, 'add_live_note', 3);
  assert.equal(await field.inputValue(), 'keep me');
  // A click on the reason brings the field back at once, ready to type.
  const refusal = page.locator('#hud-note-refusal');
  await eventually(() => refusal.isVisible(), true);
  await refusal.click();
  assert.equal(await field.isVisible(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'hud-note');
  // A highlight taken meanwhile puts the field back too.
  await page.click('#hud-mark');
  await eventually(() => refusal.isVisible(), true);
  refuse = false;
  await page.click('#hud-mark');
  await eventually(() => field.isVisible(), true);
  assert.equal(await refusal.isVisible(), false);
  assert.equal(await field.inputValue(), '');
  assert.deepEqual(api.callsOf('add_live_note').map((c) => c.args), [
    { text: '', isHighlight: true },
    { text: 'pricing agreed', isHighlight: true },
    { text: 'keep me', isHighlight: true },
    { text: 'keep me', isHighlight: true },
    { text: 'keep me', isHighlight: true },
  ]);
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

test('the note field takes at most the 10,000 characters the recorder keeps', async () => {
  const view = await openHud({
    get_recorder_status: () => ({ is_recording: true, elapsed_seconds: 1 }),
    add_live_note: () => null,
  });
  const { page, api } = view;
  const field = page.locator('#hud-note');
  await field.fill('n'.repeat(10_500));
  assert.equal((await field.inputValue()).length, 10_000);
  await field.press('Enter');
  await api.answered(page, 'add_live_note', 1);
  assert.equal(api.callsOf('add_live_note')[0].args.text, 'n'.repeat(10_000));
  await view.close();
});

test('■ emits hotkey-toggle-recording with {} on every click and changes nothing on the strip', async () => {
  const view = await openHud({ get_recorder_status: () => ({ is_recording: true, elapsed_seconds: 42 }) });
  const { page, api } = view;
  await eventually(() => timerText(page), '00:42');
  const before = await page.content();
  await page.click('#hud-stop');
  await page.click('#hud-stop');
  await eventually(() => api.emits, [
    { event: 'hotkey-toggle-recording', payload: {} },
    { event: 'hotkey-toggle-recording', payload: {} },
  ]);
  assert.equal(await page.content(), before);
  assert.deepEqual([...new Set(api.calls.map((c) => c.command))], ['get_recorder_status']);
  assert.deepEqual(api.listened, [STATUS_EVENT]);
  await view.close();
});

test('a primary press on the dot, the timer or the group starts a window drag', async () => {
  const view = await openHud({ get_recorder_status: () => ({ is_recording: false }) });
  const { page, api } = view;
  const press = async (selector, button = 'left') => {
    const box = await page.locator(selector).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({ button });
    await page.mouse.up({ button });
  };
  await press('.dot');
  await press('#hud-timer');
  await eventually(() => api.drags, 2);
  const gap = await page.evaluate(() => {
    const dot = document.querySelector('.dot').getBoundingClientRect();
    const timer = document.getElementById('hud-timer').getBoundingClientRect();
    return { x: (dot.right + timer.left) / 2, y: timer.top + timer.height / 2 };
  });
  await page.mouse.move(gap.x, gap.y);
  await page.mouse.down();
  await page.mouse.up();
  await eventually(() => api.drags, 3);

  await press('#hud-timer', 'right');
  await press('#hud-note');
  await page.mouse.move(9, 28); // the strip's own padding, outside the group
  await page.mouse.down();
  await page.mouse.up();
  // Calls reach the test in order: once this last, dragging press has been
  // counted, any drag from the three presses above would have been too.
  await press('.dot');
  await eventually(() => api.drags >= 4, true);
  assert.equal(api.drags, 4);
  await view.close();
});
