// Serves pages/ the way the desktop shell serves its embedded pages, so the
// page tests run under the real content-security policy.
//
//   const { startPagesServer } = require('./support/server');
//   const server = await startPagesServer();          // 127.0.0.1, port 0
//   await page.goto(server.url('hud.html'));
//   ...
//   await server.close();
//
// Only the seven page files are served (anything else is 404). HTML responses
// carry the policy header; every style-nonce placeholder in an HTML page is
// replaced by a fresh random nonce per response, and that nonce is added to
// style-src, as the shell does. `server.lastNonces(file)` gives the nonces of
// the latest response for a file, for tests that compare them with the page.
// `startPagesServer({ pagesDir })` serves another folder (the harness's own tests).
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const PAGES_DIR = path.resolve(__dirname, '../../../pages');

const PAGE_FILES = Object.freeze({
  'index.html': 'text/html; charset=utf-8',
  'app.js': 'text/javascript; charset=utf-8',
  'i18n.js': 'text/javascript; charset=utf-8',
  'icon.png': 'image/png',
  'hud.html': 'text/html; charset=utf-8',
  'hud.js': 'text/javascript; charset=utf-8',
  'styles.css': 'text/css; charset=utf-8',
});

const BASE_POLICY = {
  'default-src': ["'self'"],
  'media-src': ["'self'", 'data:', 'blob:'],
  'img-src': ["'self'", 'data:'],
  'style-src': ["'self'", "'unsafe-inline'"],
  'script-src': ["'self'"],
};

const STYLE_NONCE_PLACEHOLDER = '__CORVAMOTE_STYLE_NONCE__';

function policyText(styleNonces) {
  const directives = Object.entries(BASE_POLICY).map(([name, sources]) => {
    const extra = name === 'style-src' ? styleNonces.map((n) => `'nonce-${n}'`) : [];
    return [name, ...sources, ...extra].join(' ');
  });
  return directives.join('; ');
}

// The page with each placeholder replaced by its own fresh nonce.
function withFreshNonces(html) {
  const nonces = [];
  const text = html.split(STYLE_NONCE_PLACEHOLDER).reduce((out, part, i) => {
    if (i === 0) return part;
    const nonce = crypto.randomBytes(16).toString('base64');
    nonces.push(nonce);
    return out + nonce + part;
  });
  return { text, nonces };
}

function startPagesServer({ pagesDir = PAGES_DIR } = {}) {
  const lastNonces = new Map();

  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname).replace(/^\//, '');
    const type = Object.hasOwn(PAGE_FILES, name) ? PAGE_FILES[name] : null;
    if ((req.method !== 'GET' && req.method !== 'HEAD') || !type) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    let body;
    try {
      body = fs.readFileSync(path.join(pagesDir, name));
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (name.endsWith('.html')) {
      const { text, nonces } = withFreshNonces(body.toString('utf8'));
      lastNonces.set(name, nonces);
      body = Buffer.from(text, 'utf8');
      headers['Content-Security-Policy'] = policyText(nonces);
    }
    headers['Content-Length'] = body.length;
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : body);
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      const origin = `http://127.0.0.1:${port}`;
      resolve({
        port,
        origin,
        url: (file) => `${origin}/${file}`,
        lastNonces: (file) => lastNonces.get(file) || [],
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}

module.exports = { startPagesServer, policyText, PAGE_FILES, PAGES_DIR, STYLE_NONCE_PLACEHOLDER };
