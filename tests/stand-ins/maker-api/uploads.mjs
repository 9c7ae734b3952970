// The upload area: team uploads (prepare, then publish) and the personal
// desktop inbox (upload-init, then complete). Each first request hands out a
// pre-signed PUT address on the object store (object-store/server.mjs); the
// last request checks that the audio arrived there.
//
// Control:
//   POST /__control/uploads {objectStoreUrl, bucket, urlLifetimeSeconds}
//     where the transfer addresses point (required before any upload);
//   GET /__control/uploads: {teamUploads, published, inboxItems}, each entry
//     with the object key of its audio.
import crypto from 'node:crypto';
import { json, headerValue } from '../lib/service.mjs';
import { authorize, checkJsonBody } from './requests.mjs';

const ACCESS_KEY = 'S3RVER';
const SECRET_KEY = 'S3RVER';
const AUDIO_TYPE = 'audio/wav';

const TEAM_HEADERS = [
  'content-type',
  'x-corvamote-account-authorization',
  'x-corvamote-client',
  'idempotency-key',
];
const INBOX_HEADERS = TEAM_HEADERS.slice(0, 3);

// The application's own headers of a request, in the order sent.
function ownHeaders(req) {
  const names = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    const name = req.rawHeaders[i].toLowerCase();
    if (TEAM_HEADERS.includes(name) || name.startsWith('x-corvamote-')) names.push(name);
  }
  return names;
}

// A refusal unless the request is signed in, carries a JSON object and sets
// exactly the expected headers in the expected order.
function checkRequest(req, body, secret, expected) {
  const { claims, reply } = authorize(req, secret);
  if (reply) return { reply };
  const refused = checkJsonBody(req, body);
  if (refused) return { reply: refused };
  const names = ownHeaders(req);
  if (names.join() !== expected.join()) {
    return { reply: json(400, { message: `Headers must be ${expected.join(', ')}; got ${names.join(', ')}` }) };
  }
  return { claims, request: JSON.parse(body) };
}

const isText = (v) => typeof v === 'string';
const isWhole = (v) => Number.isSafeInteger(v);
const isDuration = (v) => v === null || typeof v === 'number';

function badRequest(message) {
  return json(400, { message });
}

export function addUploadRoutes({ routes, control, args, state = {} }) {
  const secret = args['token-secret'];
  const store = (state.store ??= { url: null, bucket: 'recordings', lifetime: 900 });
  const teamUploads = (state.teamUploads ??= new Map()); // uploadId -> upload
  const published = (state.published ??= []);
  const inboxItems = (state.inboxItems ??= new Map()); // itemId -> item

  // A version 2 pre-signed PUT address whose signature covers the audio's
  // Content-Type and the expiry.
  function presignedPut(key) {
    const expires = Math.floor(Date.now() / 1000) + store.lifetime;
    const resource = `/${store.bucket}/${key}`;
    const stringToSign = ['PUT', '', AUDIO_TYPE, String(expires), resource].join('\n');
    const signature = crypto.createHmac('sha1', SECRET_KEY).update(stringToSign, 'utf8').digest('base64');
    const query = new URLSearchParams({ AWSAccessKeyId: ACCESS_KEY, Expires: String(expires), Signature: signature });
    return `${store.url}${resource}?${query}`;
  }

  // The stored object's size, or null when nothing is there.
  async function storedSize(key) {
    const response = await fetch(`${store.url}/${store.bucket}/${key}`, { method: 'HEAD' });
    if (!response.ok) return null;
    return Number(response.headers.get('content-length'));
  }

  const noStore = () => json(503, { message: 'The object store is not configured' });

  routes.add('POST', /^\/team\/([^/]*)\/uploads\/prepare$/, ({ req, body, params }) => {
    const { claims, request, reply } = checkRequest(req, body, secret, TEAM_HEADERS);
    if (reply) return reply;
    if (!store.url) return noStore();
    const [teamId] = params;
    if (request.contentType !== AUDIO_TYPE) return badRequest('contentType must be audio/wav');
    if (!isWhole(request.fileSizeBytes) || request.fileSizeBytes < 0) return badRequest('fileSizeBytes is required');
    if (!isText(request.idempotencyKey)) return badRequest('idempotencyKey is required');
    if (headerValue(req, 'idempotency-key') !== request.idempotencyKey) {
      return badRequest('Idempotency-Key must equal idempotencyKey');
    }
    const uploadId = `up-${crypto.randomUUID()}`;
    const upload = {
      uploadId,
      teamId,
      owner: claims.sub,
      idempotencyKey: request.idempotencyKey,
      fileSizeBytes: request.fileSizeBytes,
      key: `team-uploads/${uploadId}.wav`,
    };
    teamUploads.set(uploadId, upload);
    return json(200, { upload: { uploadId, putUrl: presignedPut(upload.key) } });
  });

  routes.add('POST', /^\/team\/([^/]*)\/recordings\/publish$/, async ({ req, body, params }) => {
    const { claims, request, reply } = checkRequest(req, body, secret, TEAM_HEADERS);
    if (reply) return reply;
    if (!store.url) return noStore();
    const [teamId] = params;
    const upload = teamUploads.get(request.uploadId);
    if (!upload || upload.teamId !== teamId || upload.owner !== claims.sub) return json(404, { message: 'Unknown upload' });
    if (request.idempotencyKey !== upload.idempotencyKey || headerValue(req, 'idempotency-key') !== upload.idempotencyKey) {
      return badRequest('idempotencyKey does not match the upload');
    }
    if (!isText(request.title) || !isWhole(request.recordedAt) || !isDuration(request.durationSeconds)) {
      return badRequest('title, recordedAt and durationSeconds are required');
    }
    if (!isText(request.sourceLocalRecordingId) || request.recordingSource !== 'windows') {
      return badRequest('sourceLocalRecordingId and recordingSource are required');
    }
    if ('folderId' in request && (!isText(request.folderId) || request.folderId === '')) {
      return badRequest('folderId must be a folder id');
    }
    if ('liveNotes' in request) {
      const notes = request.liveNotes;
      const wellFormed = (n) => isText(n.id) && isText(n.text) && isWhole(n.createdAt) && isDuration(n.elapsedSeconds);
      if (!Array.isArray(notes) || notes.length === 0 || !notes.every(wellFormed)) {
        return badRequest('liveNotes must be a non-empty list of notes');
      }
    }
    if ((await storedSize(upload.key)) !== upload.fileSizeBytes) return json(409, { message: 'Audio not uploaded' });
    const earlier = published.find((p) => p.teamId === teamId && p.idempotencyKey === upload.idempotencyKey);
    const recordingId = earlier?.recordingId ?? `rec-${crypto.randomUUID()}`;
    published.push({ recordingId, teamId, key: upload.key, ...request });
    return json(200, { recording: { id: recordingId } });
  });

  routes.add('POST', '/account/desktop-inbox/upload-init', ({ req, body }) => {
    const { claims, request, reply } = checkRequest(req, body, secret, INBOX_HEADERS);
    if (reply) return reply;
    if (!store.url) return noStore();
    if (request.platform !== 'windows' || request.contentType !== AUDIO_TYPE) {
      return badRequest('platform and contentType are required');
    }
    if (!isText(request.idempotencyKey) || !isText(request.title)) return badRequest('idempotencyKey and title are required');
    if (!isWhole(request.recordedAt) || !isDuration(request.durationSeconds)) {
      return badRequest('recordedAt and durationSeconds are required');
    }
    if (!isWhole(request.fileSizeBytes) || request.fileSizeBytes < 0) return badRequest('fileSizeBytes is required');
    const done = [...inboxItems.values()].find(
      (item) => item.owner === claims.sub && item.idempotencyKey === request.idempotencyKey && item.completed,
    );
    if (done) return json(200, { itemId: done.itemId, alreadyCompleted: true });
    const itemId = `inbox-${crypto.randomUUID()}`;
    const item = {
      itemId,
      owner: claims.sub,
      idempotencyKey: request.idempotencyKey,
      fileSizeBytes: request.fileSizeBytes,
      key: `inbox/${itemId}.wav`,
      completed: false,
      init: request,
    };
    inboxItems.set(itemId, item);
    return json(200, { itemId, uploadUrl: presignedPut(item.key), alreadyCompleted: false });
  });

  routes.add('POST', '/account/desktop-inbox/complete', async ({ req, body }) => {
    const { claims, request, reply } = checkRequest(req, body, secret, INBOX_HEADERS);
    if (reply) return reply;
    if (!store.url) return noStore();
    const item = inboxItems.get(request.itemId);
    if (!item || item.owner !== claims.sub) return json(404, { message: 'Unknown item' });
    if (!isText(request.title) || !isDuration(request.durationSeconds)) {
      return badRequest('title and durationSeconds are required');
    }
    const wellFormed = (n) => isText(n.text) && isDuration(n.offsetSeconds) && typeof n.isHighlight === 'boolean';
    if (!Array.isArray(request.liveNotes) || !request.liveNotes.every(wellFormed)) {
      return badRequest('liveNotes must be a list of notes');
    }
    if ((await storedSize(item.key)) !== item.fileSizeBytes) return json(409, { message: 'Audio not uploaded' });
    item.completed = true;
    item.complete = request;
    return json(200, { ok: true });
  });

  control.add('POST', '/__control/uploads', ({ body }) => {
    const { objectStoreUrl, bucket, urlLifetimeSeconds } = JSON.parse(body);
    store.url = objectStoreUrl;
    store.bucket = bucket ?? store.bucket;
    store.lifetime = urlLifetimeSeconds ?? store.lifetime;
    return json(200, null);
  });

  control.add('GET', '/__control/uploads', () =>
    json(200, { teamUploads: [...teamUploads.values()], published, inboxItems: [...inboxItems.values()] }),
  );
}
