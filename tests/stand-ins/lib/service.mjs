// A stand-in service on 127.0.0.1: routes by method and path, records every
// request as it arrived (header order included), and lets a test script
// replies, hold them until released, and read the log through /__control/.
// Alone it prints its port on the first line of stdout once it listens; the
// local services (local/server.mjs) mount several behind one port instead.
import http from 'node:http';

export class Router {
  #routes = [];

  // `path` is a text or a RegExp whose groups become params (decoded).
  add(method, path, handler) {
    this.#routes.push({ method, path, handler });
    return this;
  }

  match(method, pathname) {
    for (const route of this.#routes) {
      if (route.method !== method) continue;
      if (typeof route.path === 'string') {
        if (route.path === pathname) return { handler: route.handler, params: [] };
      } else {
        const m = route.path.exec(pathname);
        if (m) return { handler: route.handler, params: m.slice(1).map(decodeURIComponent) };
      }
    }
    return null;
  }
}

export function json(status, value, headers = {}) {
  return { status, headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(value) };
}

export function text(status, body, headers = {}) {
  return { status, headers: { 'Content-Type': 'text/plain; charset=utf-8', ...headers }, body };
}

function header(req, name) {
  const value = req.headers[name.toLowerCase()];
  return Array.isArray(value) ? value[0] : value;
}

function scriptMatches(entry, req, pathname) {
  const m = entry.match ?? {};
  if (m.method && m.method !== req.method) return false;
  if (m.path && m.path !== pathname) return false;
  if (m.target && m.target !== header(req, 'x-amz-target')) return false;
  return true;
}

function scriptedReply(entry) {
  const headers = { ...(entry.headers ?? {}) };
  let body = entry.bodyBase64 !== undefined ? Buffer.from(entry.bodyBase64, 'base64') : entry.body ?? '';
  if (entry.json !== undefined) {
    body = JSON.stringify(entry.json);
    headers['Content-Type'] ??= 'application/json';
  }
  if (entry.junk === undefined) return { status: entry.status ?? 200, headers, body };
  if (entry.junk !== 'endless') headers['Content-Length'] = String(Buffer.byteLength(body) + entry.junk);
  return { status: entry.status ?? 200, headers, body, junk: entry.junk };
}

// The body, then `junk` bytes of filler ("endless": until the client goes
// away), written as fast as the client reads them.
function sendWithJunk(res, body, junk) {
  const filler = Buffer.alloc(64 * 1024, 'junk ');
  let left = junk === 'endless' ? Infinity : junk;
  res.on('close', () => {
    left = 0;
  });
  res.write(body);
  const pump = () => {
    while (left > 0 && !res.destroyed) {
      const piece = left >= filler.length ? filler : filler.subarray(0, left);
      left -= piece.length;
      if (!res.write(piece)) return void res.once('drain', pump);
    }
    if (!res.destroyed) res.end();
  };
  pump();
}

// A scripted entry may hold the request until released, delay it, hang up,
// or, with passThrough, let the normal route answer after the hold or delay.
// The request listener of a service. `routes` is a Router; `control` is a
// Router for extra control routes (under /__control/). Handlers get { req,
// body, params, url } and return a reply { status, headers, body } (or a
// Promise of one).
export function serviceListener({ routes, control = new Router() }) {
  const log = [];
  const scripts = [];
  const held = [];

  const builtin = new Router()
    .add('GET', '/__control/requests', () => json(200, log))
    .add('DELETE', '/__control/requests', () => {
      log.length = 0;
      return json(200, null);
    })
    .add('POST', '/__control/script', ({ body }) => {
      const entry = JSON.parse(body);
      entry.times ??= 1;
      scripts.push(entry);
      return json(200, null);
    })
    .add('DELETE', '/__control/script', () => {
      scripts.length = 0;
      return json(200, null);
    })
    .add('GET', '/__control/held', () => json(200, held.length))
    .add('POST', '/__control/release', () => {
      for (const release of held.splice(0)) release();
      return json(200, null);
    });

  async function handle(req, body, url) {
    if (url.pathname.startsWith('/__control/')) {
      const found = builtin.match(req.method, url.pathname) ?? control.match(req.method, url.pathname);
      if (!found) return text(404, 'no such control route');
      return found.handler({ req, body, params: found.params, url });
    }
    log.push({
      method: req.method,
      target: req.url,
      headers: pairs(req.rawHeaders),
      body,
    });
    const index = scripts.findIndex((entry) => scriptMatches(entry, req, url.pathname));
    if (index >= 0) {
      const entry = scripts[index];
      if (--entry.times <= 0) scripts.splice(index, 1);
      if (entry.hold) await new Promise((resolve) => held.push(resolve));
      if (entry.delayMs) await new Promise((resolve) => setTimeout(resolve, entry.delayMs));
      if (entry.hangUp) return 'hang-up';
      if (!entry.passThrough) return scriptedReply(entry);
    }
    const found = routes.match(req.method, url.pathname);
    if (!found) return json(404, { message: `No route for ${req.method} ${url.pathname}` });
    return found.handler({ req, body, params: found.params, url });
  }

  return (req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', async () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://127.0.0.1');
      let reply;
      try {
        reply = await handle(req, body, url);
      } catch (error) {
        reply = json(500, { message: `stand-in failure: ${error.message}` });
      }
      if (reply === 'hang-up') {
        req.socket.destroy();
        return;
      }
      res.writeHead(reply.status, reply.headers);
      if (reply.junk !== undefined) sendWithJunk(res, reply.body, reply.junk);
      else res.end(reply.body);
    });
  };
}

// Starts a request listener on a free port of 127.0.0.1 and prints the port.
export function listenOnFreePort(listener) {
  const server = http.createServer(listener);
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${server.address().port}\n`);
  });
  return server;
}

// Starts the service alone (see serviceListener).
export function startService(definition) {
  return listenOnFreePort(serviceListener(definition));
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}

// "--name value" pairs of the command line.
export function parseArgs(argv = process.argv.slice(2)) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--')) throw new Error(`unexpected argument ${argv[i]}`);
    options[argv[i].slice(2)] = argv[i + 1];
  }
  return options;
}

export function headerValue(req, name) {
  return header(req, name);
}
