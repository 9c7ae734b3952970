// The popover page as its markup and style sheet give it, in headless
// Chromium at the window's size: elements and their state at load, the drag
// region, the two themes, what scrolls and what is cut, and screenshots.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pagesSuite } = require('./support/suite');
const { openPage, artifactPath } = require('./support/browser');
const i18n = require('../../pages/i18n.js');

const POPOVER = { width: 364, height: 584 };
const NO_PROBLEMS = { violations: [], consoleErrors: [], pageErrors: [] };

const suite = pagesSuite();

// The page before its behaviour script acts: app.js is served empty.
function openMarkup(options = {}) {
  return openPage(suite.browser, suite.server.url('index.html'), { viewport: POPOVER, withhold: ['app.js'], ...options });
}

// Every element with an id, in document order: [id, tag, classes, extra].
const ELEMENTS = [
  ['btn-settings', 'button', 'icon-btn square hidden', { text: '⚙', title: 'Settings' }],
  ['btn-hide', 'button', 'icon-btn square', { text: '✕', title: 'Hide to Tray' }],
  ['view-signin', 'section', 'card', {}],
  ['btn-apple', 'button', 'btn-apple', { text: 'Apple' }],
  ['btn-google', 'button', 'btn-google', { text: 'Google' }],
  ['email-form', 'form', 'stack', {}],
  ['input-email', 'input', 'input', { type: 'email', required: true }],
  ['input-password', 'input', 'input', { type: 'password', required: true }],
  ['signin-error', 'div', 'error-box hidden', { text: '' }],
  ['btn-email-submit', 'button', 'btn-primary', { type: 'submit' }],
  ['view-settings', 'section', 'card stack hidden', {}],
  ['btn-settings-done', 'button', 'icon-btn', {}],
  ['select-mic', 'select', 'select', { options: 0 }],
  ['btn-mic-settings', 'button', 'icon-btn', {}],
  ['settings-error', 'div', 'error-box hidden', { text: '' }],
  ['chk-autostart', 'input', '', { type: 'checkbox', checked: false }],
  ['update-status-text', 'div', 'setting-hint', { text: 'v3.1.2' }],
  ['btn-check-updates', 'button', 'icon-btn', {}],
  ['btn-signout', 'button', 'btn-secondary', {}],
  ['btn-quit', 'button', 'btn-danger-ghost', {}],
  ['view-recorder', 'div', 'stack hidden', {}],
  ['update-banner', 'div', 'nudge-banner hidden', {}],
  ['update-banner-title', 'strong', '', { text: 'Update available' }],
  ['update-banner-sub', 'div', '', { text: 'Download the latest version of Corvamote.' }],
  ['btn-update-download', 'button', 'icon-btn accent', {}],
  ['recovery-banner', 'div', 'recovery-banner hidden', {}],
  ['recovery-sub', 'div', '', { text: '' }],
  ['recovery-list', 'div', 'recovery-list', { text: '' }],
  ['meeting-nudge', 'div', 'nudge-banner hidden', {}],
  ['nudge-title', 'strong', '', { text: 'Meeting detected' }],
  ['btn-nudge-start', 'button', 'icon-btn accent', {}],
  ['select-destination', 'select', 'select', { options: 0 }],
  ['select-folder', 'select', 'select hidden', { options: 0 }],
  ['input-title', 'input', 'input', { type: 'text' }],
  ['chk-system', 'input', '', { type: 'checkbox', checked: true }],
  ['chk-mic', 'input', '', { type: 'checkbox', checked: true }],
  ['recording-live-panel', 'div', 'hidden', {}],
  ['timer-display', 'div', 'timer', { text: '00:00' }],
  ['meter-sys', 'div', 'meter-fill', { text: '' }],
  ['meter-mic', 'div', 'meter-fill', { text: '' }],
  ['source-lost', 'div', 'lost-box hidden', { text: '' }],
  ['input-note', 'input', 'input', { type: 'text' }],
  ['btn-highlight', 'button', 'icon-btn', { text: '★', title: 'Ctrl+Shift+M' }],
  ['recorder-error', 'div', 'error-box hidden', { text: '' }],
  ['btn-record', 'button', 'btn-record', {}],
  ['record-dot', 'span', '', { text: '●' }],
  ['record-label', 'span', '', { text: 'Start Recording' }],
  ['history-error', 'div', 'error-box hidden', { text: '' }],
  ['history-list', 'div', 'history-list', { text: '' }],
  ['account-email', 'span', 'footer-email', { text: '' }],
];

// Keys that elements of the page name, in document order.
const MARKUP_KEYS = [
  'signInTitle', 'signInSub', 'orEmail', 'continue',
  'settings', 'done', 'microphone', 'micPermission', 'openSettings', 'autostart', 'appUpdates', 'checkUpdates',
  'signOut', 'quit',
  'downloadUpdate', 'crashTitle', 'nudgeSub', 'recordNow', 'syncTo', 'systemAudio', 'micAudio',
  'systemAudio', 'micAudio', 'startRecording', 'recentHistory', 'footerMeta',
];

test('the markup holds every element with its classes and state at load', async () => {
  const view = await openMarkup();
  const { page } = view;
  const found = await page.evaluate(() =>
    [...document.querySelectorAll('[id]')].map((el) => {
      const extra = {};
      if (el.matches('button[title], [title]')) extra.title = el.title;
      return {
        id: el.id,
        tag: el.tagName.toLowerCase(),
        classes: el.className,
        text: el.textContent,
        type: el.type,
        required: el.required,
        checked: el.checked,
        options: el.options ? el.options.length : undefined,
        title: el.getAttribute('title'),
        style: el.getAttribute('style'),
      };
    }),
  );
  assert.deepEqual(found.map((e) => e.id), ELEMENTS.map(([id]) => id));
  for (const [id, tag, classes, extra] of ELEMENTS) {
    const el = found.find((e) => e.id === id);
    assert.equal(el.tag, tag, id);
    assert.equal(el.classes, classes, id);
    for (const [name, value] of Object.entries(extra)) assert.equal(el[name], value, `${id}.${name}`);
  }
  // Both meters are empty: shown, each fill covers nothing of its track.
  assert.deepEqual(
    await page.evaluate(() => {
      const panel = document.getElementById('recording-live-panel');
      panel.classList.remove('hidden');
      const widths = [...document.querySelectorAll('.meter-fill')].map((el) => el.getBoundingClientRect().width);
      panel.classList.add('hidden');
      return widths;
    }),
    [0, 0],
  );

  const head = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    sheets: [...document.querySelectorAll('link')].map((l) => [l.rel, l.getAttribute('href')]),
    scripts: [...document.scripts].map((s) => [s.getAttribute('src'), s.textContent, s.parentElement.tagName]),
    lastChildren: [...document.body.children].slice(-2).map((e) => e.getAttribute('src')),
    styles: document.querySelectorAll('style').length,
  }));
  assert.deepEqual(head, {
    lang: 'en',
    title: 'Corvamote',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1',
    sheets: [['stylesheet', 'styles.css']],
    scripts: [
      ['i18n.js', '', 'BODY'],
      ['app.js', '', 'BODY'],
    ],
    lastChildren: ['i18n.js', 'app.js'],
    styles: 0,
  });
  assert.deepEqual(view.problems(), NO_PROBLEMS);
  await view.close();
});

test('only the sign-in view shows at load; visibility is the hidden class alone', async () => {
  const view = await openMarkup();
  const shown = await view.page.evaluate(() =>
    [...document.querySelectorAll('.content [id], #btn-settings, #btn-hide')]
      .filter((el) => el.offsetParent !== null || getComputedStyle(el).display !== 'none')
      .filter((el) => !el.closest('.hidden'))
      .map((el) => el.id),
  );
  assert.deepEqual(shown, [
    'btn-hide',
    'view-signin',
    'btn-apple',
    'btn-google',
    'email-form',
    'input-email',
    'input-password',
    'btn-email-submit',
  ]);
  // Taking the class away shows each element; no other rule hides it.
  const revealed = await view.page.evaluate(() =>
    [...document.querySelectorAll('.hidden')].map((el) => {
      el.classList.remove('hidden');
      return [el.id, getComputedStyle(el).display !== 'none'];
    }),
  );
  assert.deepEqual(revealed, [
    ['btn-settings', true],
    ['signin-error', true],
    ['view-settings', true],
    ['settings-error', true],
    ['view-recorder', true],
    ['update-banner', true],
    ['recovery-banner', true],
    ['meeting-nudge', true],
    ['select-folder', true],
    ['recording-live-panel', true],
    ['source-lost', true],
    ['recorder-error', true],
    ['history-error', true],
  ]);
  await view.close();
});

test('translatable elements name their keys and show the English text until the script runs', async () => {
  const view = await openMarkup();
  const marked = await view.page.$$eval('[data-i18n]', (els) => els.map((el) => [el.dataset.i18n, el.textContent]));
  assert.deepEqual(marked.map(([key]) => key), MARKUP_KEYS);
  for (const [key, text] of marked) assert.equal(text, i18n.DICTS.en[key], key);
  // The keys are exactly those the markup uses; each has a child-free element.
  const childless = await view.page.$$eval('[data-i18n]', (els) => els.every((el) => el.children.length === 0));
  assert.equal(childless, true);
  await view.close();
});

test('the brand area is the drag region: the image lets presses through, the title does not', async () => {
  const view = await openMarkup();
  const hits = await view.page.evaluate(() => {
    const at = (el) => {
      const r = el.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    };
    const marked = [...document.querySelectorAll('[data-corvamote-drag-region]')];
    const brand = document.querySelector('.brand');
    const img = brand.querySelector('img');
    return {
      marked: marked.map((el) => el.className),
      onImage: at(img) === brand,
      onTitle: at(brand.querySelector('.brand-title')).className,
      image: [img.getAttribute('src'), img.alt, img.naturalWidth, img.getBoundingClientRect().width],
    };
  });
  assert.deepEqual(hits, {
    marked: ['brand'],
    onImage: true,
    onTitle: 'brand-title',
    image: ['icon.png', 'Corvamote', 512, 22],
  });
  await view.close();
});

const THEMES = {
  light: {
    '--bg': '#f6f7f9',
    '--surface': '#ffffff',
    '--subtle': '#eef0f4',
    '--hairline': 'rgba(15, 23, 42, 0.1)',
    '--ink': '#111827',
    '--muted': '#6b7280',
    '--accent': '#0071e3',
    '--accent-soft': 'rgba(0, 113, 227, 0.11)',
    '--green': '#16a34a',
    '--amber': '#d97706',
    '--amber-soft': 'rgba(217, 119, 6, 0.12)',
    '--red': '#dc2626',
    '--shadow': '0 12px 30px rgba(15, 23, 42, 0.22)',
    '--radius': '12px',
  },
  dark: {
    '--bg': '#16181d',
    '--surface': '#1f2229',
    '--subtle': '#282c35',
    '--hairline': 'rgba(255, 255, 255, 0.1)',
    '--ink': '#f3f4f6',
    '--muted': '#9ca3af',
    '--accent': '#3b9eff',
    '--accent-soft': 'rgba(59, 158, 255, 0.16)',
    '--green': '#16a34a',
    '--amber': '#f59e0b',
    '--amber-soft': 'rgba(245, 158, 11, 0.16)',
    '--red': '#dc2626',
    '--shadow': '0 14px 34px rgba(0, 0, 0, 0.55)',
    '--radius': '12px',
  },
};

function readTheme(page) {
  return page.evaluate((names) => {
    const root = getComputedStyle(document.documentElement);
    const props = Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()]));
    const bg = (sel) => getComputedStyle(document.querySelector(sel)).backgroundColor;
    return {
      props,
      app: bg('.app'),
      body: bg('body'),
      apple: bg('#btn-apple'),
      record: bg('#btn-record'),
      text: getComputedStyle(document.body).color,
    };
  }, Object.keys(THEMES.light));
}

test('the theme follows the colour-scheme preference, live', async () => {
  const view = await openMarkup({ colorScheme: 'light' });
  const { page } = view;
  const light = await readTheme(page);
  assert.deepEqual(light.props, THEMES.light);
  assert.deepEqual([light.app, light.text], ['rgb(246, 247, 249)', 'rgb(17, 24, 39)']);

  await page.emulateMedia({ colorScheme: 'dark' });
  const dark = await readTheme(page);
  assert.deepEqual(dark.props, THEMES.dark);
  assert.deepEqual([dark.app, dark.text], ['rgb(22, 24, 29)', 'rgb(243, 244, 246)']);

  for (const theme of [light, dark]) {
    assert.equal(theme.body, 'rgba(0, 0, 0, 0)');
    assert.equal(theme.apple, 'rgb(17, 24, 39)');
    assert.equal(theme.record, 'rgb(17, 24, 39)');
  }
  await view.close();
});

// Sample content in the shapes the behaviour script builds, for the layout
// checks and the screenshots. Everything goes in as text.
async function showRecorderSample(page, { longTexts = false } = {}) {
  await page.evaluate((long) => {
    const { t } = window.CM_I18N.resolve();
    const el = (tag, cls, text) => {
      const node = document.createElement(tag);
      if (cls) node.className = cls;
      if (text !== undefined) node.textContent = text;
      return node;
    };
    const $ = (id) => document.getElementById(id);
    $('view-signin').classList.add('hidden');
    $('view-recorder').classList.remove('hidden');
    $('btn-settings').classList.remove('hidden');
    $('account-email').textContent = long
      ? 'a.very.long.address.for.someone@an-organisation-with-a-long-name.example.com'
      : 'ada@example.com';
    $('input-title').placeholder = t('titlePlaceholder');
    $('input-note').placeholder = t('notePlaceholder');

    $('update-banner').classList.remove('hidden');
    $('update-banner-title').textContent = t('updateAvailable', { version: '3.2.0' });
    $('update-banner-sub').textContent = t('updateAvailableSub');

    $('recovery-banner').classList.remove('hidden');
    $('recovery-sub').textContent = t('crashSub', { count: 1 });
    const row = el('div', 'recovery-row');
    row.append(el('div', '', long ? 'Mar 3, 09:41 · 12:07 · '.repeat(4) : 'Mar 3, 09:41 · 12:07'));
    const actions = el('div', 'recovery-actions');
    const recover = el('button', 'icon-btn amber', t('recover'));
    actions.append(recover, el('button', 'icon-btn', t('discard')));
    row.append(actions);
    $('recovery-list').append(row);

    $('select-destination').append(new Option(t('personalSpace'), 'personal'), new Option('Design Team', 'team:t1'));

    $('recording-live-panel').classList.remove('hidden');
    $('btn-record').classList.add('recording');
    $('record-label').textContent = t('stopRecording');
    $('timer-display').textContent = '12:34';
    $('meter-sys').style.transform = 'scaleX(0.42)';
    $('meter-mic').style.transform = 'scaleX(0.77)';

    const items = [
      ['<b>Weekly sync</b> & planning', 'synced', '32:10', t('personalSpace')],
      [long ? 'A very long meeting title that cannot possibly fit on one line of the history card' : 'Customer call', 'failed', '8:02', 'Design Team'],
      ['Standup', 'syncing', '14:55', 'Design Team'],
    ];
    items.forEach(([title, state, duration, label], i) => {
      const card = el('div', i === 0 ? 'history-card expanded' : 'history-card');
      const item = el('div', 'history-item');
      const meta = el('div', 'history-meta');
      meta.append(el('div', 'history-title', title), el('div', 'history-sub', `${duration} · ${label}`));
      const right = el('div', 'history-right');
      right.append(el('span', `status-pill status-${state}`, t(state === 'synced' || state === 'syncing' ? state : 'failed')));
      if (state === 'failed') right.append(el('button', 'icon-btn square', '↻'));
      item.append(meta, right);
      card.append(item);
      if (i === 0) {
        const preview = el('div', 'history-preview');
        const slot = el('div', 'setting-hint', t('loadingAudio'));
        preview.append(slot, el('div', 'preview-block-head', t('liveNotesLabel')));
        const notes = el('div', 'notes-list');
        for (const [time, text] of [['★ 03:12', 'Key moment'], ['07:45', long ? 'note '.repeat(30) : 'Budget approved for Q3']]) {
          const chip = el('div', 'note-chip');
          chip.append(el('span', 'note-time', time), el('span', '', text));
          notes.append(chip);
        }
        preview.append(notes);
        card.append(preview);
      }
      $('history-list').append(card);
    });
  }, longTexts);
}

test('only the content area scrolls; long titles and e-mails are cut, long rows and notes wrap', async () => {
  const view = await openMarkup();
  const { page } = view;
  await showRecorderSample(page, { longTexts: true });
  const layout = await page.evaluate(() => {
    const rect = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return [r.x, r.y, r.width, r.height];
    };
    const content = document.querySelector('.content');
    const headerBefore = rect('.header');
    const footerBefore = rect('.footer');
    content.scrollTop = 10000;
    const cut = (sel) => {
      const e = document.querySelector(sel);
      const s = getComputedStyle(e);
      return [e.scrollWidth > e.clientWidth, s.textOverflow, s.whiteSpace, e.getBoundingClientRect().height < 20];
    };
    const row = document.querySelector('.recovery-row > div');
    const chip = document.querySelectorAll('.note-chip')[1];
    return {
      app: rect('.app'),
      contentScrolls: content.scrollHeight > content.clientHeight && content.scrollTop > 0,
      windowScrolls: document.scrollingElement.scrollHeight > window.innerHeight || window.scrollY !== 0,
      htmlOverflow: getComputedStyle(document.documentElement).overflow,
      header: [headerBefore, rect('.header')],
      footer: [footerBefore, rect('.footer')],
      footerBottom: footerBefore[1] + footerBefore[3],
      title: cut('.history-title'),
      email: cut('#account-email'),
      rowWraps: row.getBoundingClientRect().height > 20 && row.scrollWidth <= row.clientWidth,
      chipWraps: chip.getBoundingClientRect().height > 30 && chip.scrollWidth <= chip.clientWidth,
    };
  });
  assert.deepEqual(layout.app, [6, 6, 352, 572]);
  assert.equal(layout.contentScrolls, true);
  assert.equal(layout.windowScrolls, false);
  assert.equal(layout.htmlOverflow, 'hidden');
  assert.deepEqual(layout.header[0], layout.header[1]);
  assert.deepEqual(layout.footer[0], layout.footer[1]);
  assert.equal(layout.footerBottom, 577);
  assert.deepEqual(layout.title, [true, 'ellipsis', 'nowrap', true]);
  assert.deepEqual(layout.email, [true, 'ellipsis', 'nowrap', true]);
  assert.equal(layout.rowWraps, true);
  assert.equal(layout.chipWraps, true);
  // Markup in a title stays text.
  assert.equal(await page.locator('.history-list b').count(), 0);
  await view.close();
});

test('screenshots of the popover in the light and dark schemes', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const view = await openMarkup({ colorScheme });
    const { page } = view;
    await page.screenshot({ path: artifactPath(`popover-signin-${colorScheme}.png`), omitBackground: true });
    await showRecorderSample(page);
    await page.screenshot({ path: artifactPath(`popover-recorder-${colorScheme}.png`), omitBackground: true });
    await page.$eval('.content', (content) => {
      content.scrollTop = content.scrollHeight;
    });
    await page.screenshot({ path: artifactPath(`popover-history-${colorScheme}.png`), omitBackground: true });
    await page.evaluate(() => {
      document.getElementById('view-recorder').classList.add('hidden');
      document.getElementById('view-settings').classList.remove('hidden');
      document.getElementById('btn-settings').classList.add('active');
      document.getElementById('select-mic').append(new Option('Default microphone', ''));
    });
    await page.screenshot({ path: artifactPath(`popover-settings-${colorScheme}.png`), omitBackground: true });
    assert.deepEqual(view.problems(), NO_PROBLEMS);
    await view.close();
  }
});
