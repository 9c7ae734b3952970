// The pages server and a browser shared by the tests of one file: started
// before the first test and closed after the last.
//
//   const suite = pagesSuite();
//   const view = await openPage(suite.browser, suite.server.url('hud.html'));
'use strict';

const { before, after } = require('node:test');
const { startPagesServer } = require('./server');
const { launchBrowser } = require('./browser');

function pagesSuite() {
  const suite = { server: null, browser: null };
  before(async () => {
    suite.server = await startPagesServer();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}

module.exports = { pagesSuite };
