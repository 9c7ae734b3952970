// Checks every area shares: the client header, the account authorization.
import { json, headerValue } from '../lib/service.mjs';
import { verify } from '../lib/tokens.mjs';

// A reply when the request is not from the application, else null.
export function checkClient(req) {
  if (headerValue(req, 'x-corvamote-client') !== 'windows') return json(400, { message: 'Unknown client' });
  return null;
}

// { claims } of the signed-in user, or { reply } refusing the request.
export function authorize(req, secret) {
  const refused = checkClient(req);
  if (refused) return { reply: refused };
  const value = headerValue(req, 'x-corvamote-account-authorization') ?? '';
  const claims = value.startsWith('Bearer ') ? verify(value.slice(7), secret) : null;
  if (!claims || claims.token_use !== 'access') return { reply: json(401, { message: 'Unauthorized' }) };
  return { claims };
}

// A reply when the request does not carry a JSON object body, else null.
export function checkJsonBody(req, body) {
  if (headerValue(req, 'content-type') !== 'application/json') {
    return json(415, { message: 'Content-Type must be application/json' });
  }
  try {
    const value = JSON.parse(body);
    if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('not an object');
  } catch {
    return json(400, { message: 'Body must be a JSON object' });
  }
  return null;
}
