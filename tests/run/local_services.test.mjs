// The local services as `make run` starts them: the demo account signs in
// with its e-mail, uploads to the personal space and to the team folder, and
// all of it (session, account, uploads, audio) is still there after a
// restart; a port another program holds ends them at once with a clear error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const serverScript = new URL('../stand-ins/local/server.mjs', import.meta.url).pathname;
const emailClientId = 'localemailclient0000000001';

async function freePort() {
  const probe = net.createServer().listen(0, '127.0.0.1');
  await new Promise((resolve) => probe.once('listening', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// A data folder and the configuration a build would write.
function setUp(port) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvamote-local-services-test-'));
  const config = path.join(folder, 'local-services.json');
  fs.writeFileSync(config, JSON.stringify({ port, emailClientId, federatedClientId: 'localfederatedclient000001' }));
  return { folder, config, data: path.join(folder, 'data') };
}

// Starts the services; resolves once they print the demo sign-in, or when
// they end first, with what they printed and their exit status.
function start({ config, data }) {
  const child = spawn(process.execPath, [serverScript, '--config', config, '--data', data]);
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const ready = new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /^Sign in with: (.+) \/ (.+)$/m.exec(stdout);
      if (match) resolve({ email: match[1], password: match[2] });
    });
    exited.then(() => resolve(null));
  });
  return { child, ready, exited, output: () => ({ stdout, stderr }) };
}

async function stop(service) {
  service.child.kill('SIGTERM');
  return service.exited;
}

// One request with its headers sent in the order given.
function call(method, url, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {}
        resolve({ status: response.statusCode, text, json, bytes: Buffer.concat(chunks) });
      });
    });
    request.on('error', reject);
    request.end(body);
  });
}

function cognito(origin, operation, body) {
  return call('POST', `${origin}/cognito/`, {
    headers: {
      'Content-Type': 'application/x-amz-json-1.1',
      'X-Amz-Target': `AWSCognitoIdentityProviderService.${operation}`,
    },
    body: JSON.stringify(body),
  });
}

// The application's user name of an e-mail sign-in.
const userName = (email) =>
  `e_${crypto.createHash('sha256').update(email.trim().toLowerCase()).digest('hex').slice(0, 40)}`;

function api(origin, method, route, token, body, extraHeaders = {}) {
  const headers = body === undefined ? {} : { 'Content-Type': 'application/json' };
  headers['X-Corvamote-Account-Authorization'] = `Bearer ${token}`;
  headers['X-Corvamote-Client'] = 'windows';
  Object.assign(headers, extraHeaders);
  return call(method, `${origin}/api${route}`, { headers, body: body === undefined ? undefined : JSON.stringify(body) });
}

const put = (url, audio) => call('PUT', url, { headers: { 'Content-Type': 'audio/wav' }, body: audio });

test('the demo account signs in, uploads to both destinations, and everything survives a restart', async (t) => {
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const paths = setUp(port);
  t.after(() => fs.rmSync(paths.folder, { recursive: true, force: true }));

  const first = start(paths);
  t.after(() => first.child.kill('SIGKILL'));
  const demo = await first.ready;
  assert.ok(demo, `the services did not start: ${first.output().stderr}`);

  // Typed as a person types it: the e-mail in another case, with spaces.
  const signIn = await cognito(origin, 'InitiateAuth', {
    AuthFlow: 'USER_AUTH',
    ClientId: emailClientId,
    AuthParameters: { USERNAME: userName(` ${demo.email.toUpperCase()} `), PASSWORD: demo.password, PREFERRED_CHALLENGE: 'PASSWORD' },
  });
  assert.equal(signIn.status, 200, signIn.text);
  const { AccessToken: access, RefreshToken: refresh } = signIn.json.AuthenticationResult;

  const me = await api(origin, 'POST', '/account/me', access, {}, { 'X-Corvamote-App-Version': '3.1.2' });
  assert.equal(me.json.profile.email, demo.email);
  const teams = (await api(origin, 'GET', '/team/list', access)).json.teams;
  assert.equal(teams.length, 1);
  const folders = (await api(origin, 'GET', `/team/${teams[0].id}/folders`, access)).json.folders;
  assert.equal(folders.length, 1);

  // The personal space.
  const personalAudio = crypto.randomBytes(3000);
  const init = await api(origin, 'POST', '/account/desktop-inbox/upload-init', access, {
    platform: 'windows', contentType: 'audio/wav', idempotencyKey: 'win-1', title: 'Mine',
    recordedAt: 1, durationSeconds: 1.5, fileSizeBytes: personalAudio.length,
  });
  assert.equal(init.status, 200, init.text);
  assert.equal((await put(init.json.uploadUrl, personalAudio)).status, 200);
  const complete = await api(origin, 'POST', '/account/desktop-inbox/complete', access, {
    itemId: init.json.itemId, title: 'Mine', durationSeconds: 1.5, liveNotes: [],
  });
  assert.equal(complete.status, 200, complete.text);

  // The team's folder.
  const teamAudio = crypto.randomBytes(2000);
  const key = { 'Idempotency-Key': 'win-2' };
  const prepare = await api(origin, 'POST', `/team/${teams[0].id}/uploads/prepare`, access,
    { contentType: 'audio/wav', fileSizeBytes: teamAudio.length, idempotencyKey: 'win-2' }, key);
  assert.equal(prepare.status, 200, prepare.text);
  assert.equal((await put(prepare.json.upload.putUrl, teamAudio)).status, 200);
  const publish = await api(origin, 'POST', `/team/${teams[0].id}/recordings/publish`, access, {
    uploadId: prepare.json.upload.uploadId, idempotencyKey: 'win-2', title: 'Ours', recordedAt: 2,
    durationSeconds: 1, sourceLocalRecordingId: 'r2', recordingSource: 'windows', folderId: folders[0].id,
  }, key);
  assert.equal(publish.status, 200, publish.text);

  assert.equal(await stop(first), 0);

  const second = start(paths);
  t.after(() => second.child.kill('SIGKILL'));
  assert.deepEqual(await second.ready, demo);

  // The session goes on: its access token is still good, its refresh token too.
  assert.equal((await api(origin, 'POST', '/account/me', access, {}, { 'X-Corvamote-App-Version': '3.1.2' })).status, 200);
  const refreshed = await cognito(origin, 'GetTokensFromRefreshToken', { ClientId: emailClientId, RefreshToken: refresh });
  assert.equal(refreshed.status, 200, refreshed.text);

  // What arrived is still listed, and its audio is still there.
  const uploads = (await call('GET', `${origin}/api/__control/uploads`)).json;
  assert.equal(uploads.inboxItems.length, 1);
  assert.equal(uploads.inboxItems[0].completed, true);
  assert.equal(uploads.published.length, 1);
  assert.equal(uploads.published[0].folderId, folders[0].id);
  const stored = await call('GET', `${origin}/objects/recordings/${uploads.inboxItems[0].key}`);
  assert.deepEqual(stored.bytes, personalAudio);
  const storedTeam = await call('GET', `${origin}/objects/recordings/${uploads.published[0].key}`);
  assert.deepEqual(storedTeam.bytes, teamAudio);

  assert.equal(await stop(second), 0);
});

test('a port another program holds ends the services at once with a clear error', async (t) => {
  const holder = net.createServer().listen(0, '127.0.0.1');
  await new Promise((resolve) => holder.once('listening', resolve));
  t.after(() => holder.close());
  const { port } = holder.address();
  const paths = setUp(port);
  t.after(() => fs.rmSync(paths.folder, { recursive: true, force: true }));

  const service = start(paths);
  t.after(() => service.child.kill('SIGKILL'));
  assert.equal(await service.ready, null);
  assert.equal(await service.exited, 1);
  const { stdout, stderr } = service.output();
  assert.equal(stdout, '');
  assert.match(stderr, new RegExp(`port ${port} of 127\\.0\\.0\\.1 is in use by another program`));
  assert.match(stderr, /CORVAMOTE_LOCAL_SERVICES_PORT=<port>/);
});
