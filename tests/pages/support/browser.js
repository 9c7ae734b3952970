// Headless Chromium (Debian's /usr/bin/chromium through playwright-core) for
// the page tests, with the fake shell page API and a watch on policy
// violations and script errors.
//
//   const { launchBrowser, openPage, eventually, artifactPath } = require('./support/browser');
//   const browser = await launchBrowser();                  // once per test file
//   const view = await openPage(browser, server.url('hud.html'), {
//     handlers: { get_recorder_status: () => ({ is_recording: false }) },  // see fake_api.js
//     clock: { time: 0 },         // Playwright's fake clock, installed before load and
//                                 // paused: only view.page.clock.runFor(500) (or
//                                 // fastForward, resume) fires the page's timers
//     viewport: { width: 440, height: 56 },
//     colorScheme: 'dark',        // 'light' (default) or 'dark'
//     locale: 'ja-JP',            // navigator.language of the page
//     withhold: ['app.js'],       // served as an empty script for this view
//   });
//   view.page, view.context, view.api   // the Playwright page and context, the fake API
//   await eventually(() => view.page.textContent('#hud-timer'), '00:05');
//   assert.deepEqual(view.problems(), { violations: [], consoleErrors: [], pageErrors: [] });
//   await view.page.screenshot({ path: artifactPath('hud-dark.png') });
//   await setVisibility(view.page, 'hidden');             // as when the window hides
//   const writes = await watchWrites(view.page, ['#hud-timer']);
//   (await writes())['#hud-timer']                         // writes since the watch began
//   await view.close();
//   await browser.close();
//
// Playwright gives every launch a fresh, temporary user-data directory of its
// own (it refuses a --user-data-dir argument), removed when the browser closes.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { installFakeApi } = require('./fake_api');

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Time-outs here are nets against a hang, wide enough for a machine that other
// work keeps busy (Playwright's own are 30 s).
const ACTION_TIMEOUT_MS = 60000;

function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS, timeout: 120000 });
}

const REPORT_BINDING = '__corvamoteReportViolation';

function violationWatchScript(binding) {
  window.addEventListener(
    'securitypolicyviolation',
    (e) => {
      window[binding]({
        directive: e.effectiveDirective || e.violatedDirective,
        blockedURI: e.blockedURI,
        sample: e.sample,
        source: e.sourceFile ? `${e.sourceFile}:${e.lineNumber}` : '',
      });
    },
    true,
  );
}

async function openPage(browser, url, options = {}) {
  const { handlers = {}, clock, viewport, colorScheme = 'light', locale, withhold = [] } = options;
  const context = await browser.newContext({
    viewport: viewport || { width: 1024, height: 768 },
    colorScheme,
    ...(locale ? { locale } : {}),
  });
  context.setDefaultTimeout(ACTION_TIMEOUT_MS);
  const violations = [];
  const consoleErrors = [];
  const pageErrors = [];
  await context.exposeBinding(REPORT_BINDING, (_source, v) => {
    violations.push(v);
  });
  await context.addInitScript(`(${violationWatchScript.toString()})(${JSON.stringify(REPORT_BINDING)});`);
  const api = await installFakeApi(context, handlers);
  for (const file of withhold) {
    await context.route(`**/${file}`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: '' }),
    );
  }
  if (clock) {
    // Paused: the page's timers fire only when the test moves the clock, so a
    // slow machine can't add ticks of its own.
    await context.clock.install(clock);
    await context.clock.pauseAt(clock.time ?? 0);
  }

  const page = await context.newPage();
  page.on('console', (msg) => {
    // Chromium asks for /favicon.ico on its own; the desktop web view does not.
    if (msg.type() !== 'error' || new URL(msg.location().url || 'about:blank').pathname === '/favicon.ico') return;
    consoleErrors.push(msg.text());
  });
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(url);

  return {
    page,
    context,
    api,
    problems: () => ({ violations: [...violations], consoleErrors: [...consoleErrors], pageErrors: [...pageErrors] }),
    close: () => context.close(),
  };
}

// Retries `read` until its value deep-equals `expected`, or fails with the last
// assertion after `timeout` ms. Uses the test process's own timers, so it works
// while the page's clock is fake.
async function eventually(read, expected, { timeout = 30000, interval = 20 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      assert.deepStrictEqual(await read(), expected);
      return;
    } catch (error) {
      if (Date.now() >= deadline) throw error;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Makes the page see its window hidden or shown, as the desktop shell's web
// views report it: document.visibilityState and document.hidden change and
// visibilitychange fires.
function setVisibility(page, state) {
  return page.evaluate((s) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => s === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state);
}

// Counts the page's writes to the elements of these selectors from now on
// (text replaced, attributes set, also to the same value), as the repaints
// they ask for. Resolves to a function giving the counts by selector.
async function watchWrites(page, selectors) {
  const key = await page.evaluate((list) => {
    const counts = Object.fromEntries(list.map((selector) => [selector, 0]));
    for (const selector of list) {
      new MutationObserver((records) => {
        counts[selector] += records.length;
      }).observe(document.querySelector(selector), { childList: true, characterData: true, subtree: true, attributes: true });
    }
    const name = `__writes${Math.random().toString(36).slice(2)}`;
    window[name] = counts;
    return name;
  }, selectors);
  // Mutation records arrive in a microtask: one evaluation later they are counted.
  return () => page.evaluate((name) => ({ ...window[name] }), key);
}

// Where a test keeps an image: $CORVAMOTE_ARTIFACTS_DIR/pages/, else the
// build's artifacts folder handed over by CTest, else ./artifacts/pages/.
function artifactPath(name) {
  const root =
    process.env.CORVAMOTE_ARTIFACTS_DIR ||
    process.env.CORVAMOTE_BUILD_ARTIFACTS_DIR ||
    path.resolve(__dirname, '../../../artifacts');
  const dir = path.join(root, 'pages');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

module.exports = { launchBrowser, openPage, eventually, artifactPath, setVisibility, watchWrites, CHROMIUM_FLAGS };
