// Prints a pattern for each top-level test of a page test file, one a line,
// without running any: the file is loaded with a stand-in for node:test that
// only notes the names. tests/pages/CMakeLists.txt makes each test a CTest
// test of its own (`node --test --test-name-pattern=PATTERN FILE`), so that
// every test has the whole time-out to itself on a busy machine.
//
//   node tests/pages/support/list_tests.js FILE
'use strict';

const Module = require('node:module');
const path = require('node:path');

const names = [];
const record = (name) => {
  if (typeof name === 'string') names.push(name);
};
const ignore = () => {};
const stub = Object.assign(record, {
  test: record,
  it: record,
  before: ignore,
  after: ignore,
  beforeEach: ignore,
  afterEach: ignore,
  mock: {},
});

const load = Module._load;
Module._load = function loadWithStub(request, ...rest) {
  if (request === 'node:test' || request === 'test') return stub;
  return load.call(this, request, ...rest);
};
require(path.resolve(process.argv[2]));

// Letters, digits and blanks stand for themselves, any other character for
// itself as the pattern's wildcard: the pattern is plain text for CMake and
// matches its own test alone.
for (const name of names) console.log(`^${name.replace(/[^A-Za-z0-9 ]/g, '.')}$`);
