// The local services: the sign-in pool, the maker's API and the object store
// behind one port of 127.0.0.1, each under its own path prefix, their data in
// a folder that survives restarts, with a demo account ready to sign in (a
// team with a folder included). A build configured with
// CORVAMOTE_SERVICES=local talks to them.
//
//   node server.mjs --config BUILD/local-services.json --data FOLDER
//
// The build writes the configuration: {"port", "emailClientId",
// "federatedClientId"}, the values the program was built with.
//
//   /cognito   the Cognito stand-in (cognito/pool.mjs)
//   /api       the maker's API (maker-api/api.mjs)
//   /objects   the object store (object-store/store.mjs)
//
// Each answers its control routes under its prefix (for example
// GET /api/__control/uploads). Once it listens it prints where it is and the
// demo account's sign-in; SIGTERM or SIGINT end it with status 0.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { parseArgs, serviceListener } from '../lib/service.mjs';
import { readState, writeState } from '../lib/state-file.mjs';
import { randomToken } from '../lib/tokens.mjs';
import { createPool, emailUserName } from '../cognito/pool.mjs';
import { createApi } from '../maker-api/api.mjs';
import { objectStoreListener } from '../object-store/store.mjs';
import { demoAccount } from './demo-account.mjs';

const args = parseArgs();
if (!args.config || !args.data) {
  process.stderr.write('local services: --config FILE and --data FOLDER are required\n');
  process.exit(2);
}
const config = JSON.parse(fs.readFileSync(args.config, 'utf8'));
const port = Number(config.port);
const origin = `http://127.0.0.1:${port}`;
const bucket = 'recordings';

fs.mkdirSync(args.data, { recursive: true, mode: 0o700 });
const stateFile = path.join(args.data, 'state.json');
const state = readState(stateFile);
state.secret ??= randomToken(32);
state.pool ??= {};
state.api ??= {};
state.api.store = { url: `${origin}/objects`, bucket, lifetime: 900 };

const pool = createPool({
  emailClient: config.emailClientId,
  federatedClient: config.federatedClientId,
  secret: state.secret,
  state: state.pool,
});
const api = createApi({ args: { 'token-secret': state.secret }, state: state.api });

const demoUser = emailUserName(demoAccount.email);
const known = pool.users.get(demoUser);
if (known) known.password = demoAccount.password;
else pool.addUser(demoUser, demoAccount.password);
state.api.accounts.set(demoUser, demoAccount.services);
writeState(stateFile, state);

const mounts = [
  { prefix: '/cognito', listener: serviceListener(pool), stateful: true },
  { prefix: '/api', listener: serviceListener(api), stateful: true },
  { prefix: '/objects', listener: await objectStoreListener({ directory: path.join(args.data, 'objects'), bucket }) },
];

const server = http.createServer((req, res) => {
  const mount = mounts.find(({ prefix }) => req.url === prefix || req.url.startsWith(`${prefix}/`));
  if (!mount) {
    res.writeHead(404, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ message: `No service at ${req.url}` }));
    return;
  }
  req.url = req.url.slice(mount.prefix.length) || '/';
  // What a request changed is on disk before the next one is answered.
  if (mount.stateful && req.method !== 'GET' && req.method !== 'HEAD') {
    res.on('finish', () => writeState(stateFile, state));
  }
  mount.listener(req, res);
});

server.on('error', (error) => {
  if (error.code === 'EADDRINUSE') {
    process.stderr.write(
      `local services: port ${port} of 127.0.0.1 is in use by another program. Stop that program, or build with ` +
        `another port: make run RUN_CMAKE_FLAGS=-DCORVAMOTE_LOCAL_SERVICES_PORT=<port>\n`,
    );
  } else {
    process.stderr.write(`local services: cannot listen on 127.0.0.1:${port}: ${error.message}\n`);
  }
  process.exit(1);
});

// Every change is on disk already: nothing is left to do at the end.
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`Local services: ${origin} (data in ${args.data})\n`);
  process.stdout.write(`Sign in with: ${demoAccount.email} / ${demoAccount.password}\n`);
});
