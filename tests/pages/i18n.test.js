// The translation module under Node: locale choice, the key table, fallbacks
// and placeholders.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const i18n = require('../../pages/i18n.js');
const { FOREIGN_PLACES, LOCALE_TAGS } = require('./support/linux_wording');

function withLanguage(language, fn) {
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
  Object.defineProperty(globalThis, 'navigator', { value: { language }, configurable: true, writable: true });
  try {
    return fn();
  } finally {
    if (saved) Object.defineProperty(globalThis, 'navigator', saved);
    else delete globalThis.navigator;
  }
}

// The pages' English texts, in the order every locale lists its keys.
const ENGLISH = [
  ['signOut', 'Sign Out'],
  ['signInTitle', 'Sign in to Corvamote'],
  [
    'signInSub',
    'Bot-free dual-track capture for Zoom, Google Meet, Microsoft Teams & Webex. Auto-syncs to Corvamote iOS & Team Space.',
  ],
  ['orEmail', 'or sign in with email'],
  ['continue', 'Continue'],
  ['nudgeDetected', '{app} meeting detected'],
  ['nudgeSub', 'Start bot-free recording now?'],
  ['recordNow', 'Record'],
  ['syncTo', 'Sync Destination'],
  ['personalSpace', 'Personal Space (Auto-Sync to iPhone)'],
  ['allFolders', 'Default Folder'],
  ['systemAudio', 'System Audio'],
  ['micAudio', 'Microphone'],
  ['startRecording', 'Start Recording'],
  ['stopRecording', 'Stop & Auto-Sync'],
  ['syncing', 'Syncing…'],
  ['synced', 'Synced'],
  ['failed', 'Failed'],
  ['recentHistory', 'Recent Recordings'],
  ['noHistory', 'No recordings yet'],
  ['footerMeta', 'PulseAudio Dual-Track · Ctrl+Shift+R'],
  ['settings', 'Settings'],
  ['done', 'Done'],
  ['quit', 'Quit Corvamote'],
  ['autostart', 'Launch at Login'],
  ['autoTranscribe', 'Auto-Transcribe After Recording'],
  ['autoTranscribeHint', 'Generates transcript via Corvamote Cloud STT'],
  ['transcriptionLang', 'Transcription Language'],
  ['langAuto', 'Auto Detect'],
  ['microphone', 'Microphone Input'],
  ['emailPlaceholder', 'Email address'],
  ['passwordPlaceholder', 'Password'],
  ['titlePlaceholder', 'Meeting title (optional)'],
  ['notePlaceholder', 'Add timestamped note (Enter)…'],
  ['hudPlaceholder', 'Quick note (Enter)…'],
  ['systemLost', 'System audio lost — waiting for it to come back'],
  ['micLost', 'Microphone lost — waiting for it to come back'],
  ['bothLost', 'System audio and microphone lost — waiting for them to come back'],
  ['hudSystemLost', 'System audio lost'],
  ['hudMicLost', 'Microphone lost'],
  ['hudBothLost', 'Sound lost'],
  ['crashTitle', 'Interrupted Recording Found'],
  ['crashSub', '{count} unsaved recording recovered after an unexpected exit.'],
  ['recover', 'Recover & Sync'],
  ['discard', 'Discard'],
  ['recovering', 'Recovering…'],
  ['preview', 'Preview'],
  ['hidePreview', 'Close'],
  ['transcribeNow', 'Transcribe'],
  ['transcribing', 'Transcribing…'],
  ['transcriptLabel', 'Transcript'],
  ['liveNotesLabel', 'Live Notes'],
  ['copy', 'Copy'],
  ['copied', 'Copied'],
  ['noTranscriptYet', 'No transcript yet. Click Transcribe to generate one in the cloud.'],
  ['audioUnavailable', 'Local audio preview unavailable.'],
  ['appUpdates', 'App Updates'],
  ['checkUpdates', 'Check Updates'],
  ['checkingUpdates', 'Checking…'],
  ['upToDate', 'Up to date (v{version})'],
  ['updateAvailable', 'Update available (v{version})'],
  ['updateAvailableSub', 'Click Update to download the latest installer.'],
  ['downloadUpdate', 'Update'],
  ['updateCheckFailed', 'Could not check for updates.'],
  ['loadingAudio', 'Loading audio…'],
  ['micPermission', 'Desktop Sound Settings'],
  ['openSettings', 'Open Settings'],
  ['toggleRefusedStarting', 'The recording was still starting, so that press was ignored. Press again to stop it.'],
  ['toggleRefusedStopping', 'The recording was still stopping, so that press was ignored. Press again to start a new one.'],
];
const KEYS = ENGLISH.map(([key]) => key);
const LOCALES = ['en', 'zh-Hans', 'zh-Hant', 'ja', 'ko', 'de', 'fr', 'es', 'it', 'pt-BR', 'pt-PT'];
const ENGLISH_ONLY_OUTSIDE_EN_AND_ZH_HANS = ['micPermission', 'openSettings'];

test('the language tag picks the locale', () => {
  const cases = [
    ['zh-CN', 'zh-Hans'],
    ['zh-SG', 'zh-Hans'],
    ['zh', 'zh-Hans'],
    ['zh-Hans', 'zh-Hans'],
    ['zh-TW', 'zh-Hant'],
    ['zh-HK', 'zh-Hant'],
    ['zh-MO', 'zh-Hant'],
    ['zh-Hant', 'zh-Hant'],
    ['zh-Hans-HK', 'zh-Hant'],
    ['ZH-tw', 'zh-Hant'],
    ['pt-PT', 'pt-PT'],
    ['PT-pt', 'pt-PT'],
    ['pt-BR', 'pt-BR'],
    ['pt', 'pt-BR'],
    ['pt-AO', 'pt-BR'],
    ['en', 'en'],
    ['en-GB', 'en'],
    ['EN-us', 'en'],
    ['de-AT', 'de'],
    ['DE', 'de'],
    ['es-419', 'es'],
    ['fr-CA', 'fr'],
    ['ja-JP', 'ja'],
    ['ko-KR', 'ko'],
    ['it-CH', 'it'],
    ['nl-NL', 'en'],
    ['ru', 'en'],
    ['de_DE', 'en'],
    ['zh_TW', 'zh-Hant'],
    ['', 'en'],
  ];
  for (const [tag, locale] of cases) {
    assert.equal(withLanguage(tag, () => i18n.detectLocale()), locale, `tag "${tag}"`);
    assert.equal(withLanguage(tag, () => i18n.resolve().locale), locale, `resolve for "${tag}"`);
  }
  assert.equal(withLanguage(undefined, () => i18n.resolve().locale), 'en');
});

test('English holds the whole key table with its texts, in order', () => {
  assert.deepEqual(Object.entries(i18n.DICTS.en), ENGLISH);
  assert.deepEqual(Object.keys(i18n.DICTS), LOCALES);
});

test('every locale lists its keys in table order, translated, with the same placeholders', () => {
  const placeholders = (text) => (text.match(/\{[^}]*\}/g) || []).sort();
  for (const locale of LOCALES.slice(1)) {
    const dict = i18n.DICTS[locale];
    const expectedKeys =
      locale === 'zh-Hans' ? KEYS : KEYS.filter((k) => !ENGLISH_ONLY_OUTSIDE_EN_AND_ZH_HANS.includes(k));
    assert.deepEqual(Object.keys(dict), expectedKeys, locale);
    let translated = 0;
    for (const [key, english] of ENGLISH) {
      if (!Object.hasOwn(dict, key)) continue;
      const text = dict[key];
      assert.ok(typeof text === 'string' && text.trim() !== '', `${locale}.${key} is empty`);
      assert.deepEqual(placeholders(text), placeholders(english), `${locale}.${key} placeholders`);
      assert.equal(/[{}]/.test(text.replace(/\{(app|count|version)\}/g, '')), false, `${locale}.${key} stray brace`);
      if (text !== english) translated += 1;
    }
    // Names such as "Microfone" or "Password" may stay as they are; most may not.
    assert.ok(translated >= expectedKeys.length - 4, `${locale}: only ${translated} texts differ from English`);
  }
});

test('no locale shows a text that names Windows, its audio interface or its places', () => {
  const seen = new Set();
  for (const tag of LOCALE_TAGS) {
    const { locale, t } = withLanguage(tag, () => i18n.resolve());
    seen.add(locale);
    for (const key of KEYS) assert.doesNotMatch(t(key), FOREIGN_PLACES, `${locale}.${key}`);
  }
  assert.deepEqual([...seen], LOCALES);
  // The pattern itself catches what the earlier texts said.
  for (const text of ['Launch at Windows Startup', 'WASAPI Dual-Track', 'Settings → Privacy & security → Microphone',
    'C:\\Users\\ada', 'Corvamote-Windows-Setup.exe']) {
    assert.match(text, FOREIGN_PLACES, text);
  }
});

test('a missing text falls back to English, then to the key itself', () => {
  const ja = withLanguage('ja-JP', () => i18n.resolve());
  assert.equal(ja.t('micPermission'), 'Desktop Sound Settings');
  assert.equal(ja.t('openSettings'), 'Open Settings');
  assert.equal(ja.t('noSuchKey'), 'noSuchKey');
  assert.equal(ja.t('startRecording'), i18n.DICTS.ja.startRecording);
  assert.equal(Object.hasOwn(ja.dict, 'micPermission'), false);

  const zh = withLanguage('zh-CN', () => i18n.resolve());
  assert.equal(zh.t('micPermission'), i18n.DICTS['zh-Hans'].micPermission);
  assert.equal(withLanguage('en', () => i18n.resolve()).t('noSuchKey'), 'noSuchKey');
});

test('placeholders are replaced in the order vars lists them; missing ones stay', () => {
  const { t } = withLanguage('en-US', () => i18n.resolve());
  const cases = [
    [['nudgeDetected', { app: 'Zoom' }], 'Zoom meeting detected'],
    [['nudgeDetected'], '{app} meeting detected'],
    [['nudgeDetected', {}], '{app} meeting detected'],
    [['nudgeDetected', null], '{app} meeting detected'],
    [['crashSub', { count: 2 }], '2 unsaved recording recovered after an unexpected exit.'],
    [['upToDate', { version: '3.1.2' }], 'Up to date (v3.1.2)'],
    [['updateAvailable', { other: 'x' }], 'Update available (v{version})'],
    [['nudgeDetected', { app: '{count}', count: 3 }], '3 meeting detected'],
    [['nudgeDetected', { count: 3, app: '{count}' }], '{count} meeting detected'],
    [['nudgeDetected', { app: '<b>Teams</b>' }], '<b>Teams</b> meeting detected'],
    [['noSuchKey', { app: 'x' }], 'noSuchKey'],
  ];
  for (const [args, expected] of cases) assert.equal(t(...args), expected, JSON.stringify(args));

  const de = withLanguage('de-DE', () => i18n.resolve());
  assert.equal(de.t('nudgeDetected', { app: 'Webex' }), 'Webex-Meeting erkannt');
});

test('resolve gives a fresh object each call; the global offers resolve alone', () => {
  const [a, b] = withLanguage('fr-FR', () => [i18n.resolve(), i18n.resolve()]);
  assert.notEqual(a, b);
  assert.equal(a.locale, 'fr');
  assert.equal(b.locale, 'fr');
  assert.equal(a.dict, i18n.DICTS.fr);
  assert.deepEqual(Object.keys(a), ['locale', 'dict', 'languages', 't']);
  assert.deepEqual(Object.keys(globalThis.CM_I18N), ['resolve']);
  assert.deepEqual(a.languages, [
    { code: 'auto', label: null },
    { code: 'zh-Hans', label: '简体中文' },
    { code: 'zh-Hant', label: '繁體中文' },
    { code: 'en', label: 'English' },
    { code: 'ja', label: '日本語' },
    { code: 'ko', label: '한국어' },
    { code: 'de', label: 'Deutsch' },
    { code: 'fr', label: 'Français' },
    { code: 'es', label: 'Español' },
    { code: 'it', label: 'Italiano' },
    { code: 'pt-BR', label: 'Português (Brasil)' },
    { code: 'pt-PT', label: 'Português (Portugal)' },
  ]);
});
