// The account area: the account check, the team and folder lists, and the
// exchange of a Google authorization code.
//
// Control: POST /__control/accounts {username, me, teams, folders} sets what
// the three lists answer for that user (any JSON; `folders` maps a team id to
// its reply). Without it: an account id and profile derived from the user,
// and no teams.
import { json } from '../lib/service.mjs';
import { authorize, checkClient, checkJsonBody } from './requests.mjs';
import { headerValue } from '../lib/service.mjs';

export function addAccountRoutes({ routes, control, args, state = {} }) {
  const secret = args['token-secret'];
  const accounts = (state.accounts ??= new Map()); // username -> { me, teams, folders }

  const accountOf = (claims) =>
    accounts.get(claims.username) ?? {
      me: { accountID: `acct-${claims.sub}`, profile: { displayName: claims.username } },
      teams: { teams: [] },
      folders: {},
    };

  routes.add('POST', '/account/me', ({ req, body }) => {
    const { claims, reply } = authorize(req, secret);
    if (reply) return reply;
    const refused = checkJsonBody(req, body);
    if (refused) return refused;
    if (!headerValue(req, 'x-corvamote-app-version')) return json(400, { message: 'Missing app version' });
    return json(200, accountOf(claims).me);
  });

  routes.add('GET', '/team/list', ({ req }) => {
    const { claims, reply } = authorize(req, secret);
    if (reply) return reply;
    if (headerValue(req, 'x-corvamote-app-version')) return json(400, { message: 'Unexpected app version' });
    return json(200, accountOf(claims).teams);
  });

  routes.add('GET', /^\/team\/([^/]+)\/folders$/, ({ req, params }) => {
    const { claims, reply } = authorize(req, secret);
    if (reply) return reply;
    const folders = accountOf(claims).folders[params[0]];
    if (folders === undefined) return json(404, { message: 'Team not found' });
    return json(200, folders);
  });

  routes.add('POST', '/account/oauth/google/desktop-exchange', async ({ req, body }) => {
    const refused = checkClient(req) ?? checkJsonBody(req, body);
    if (refused) return refused;
    const { code, code_verifier: verifier, redirect_uri: redirectUri } = JSON.parse(body);
    if (typeof code !== 'string' || typeof verifier !== 'string' || typeof redirectUri !== 'string') {
      return json(400, { message: 'code, code_verifier and redirect_uri are required' });
    }
    const response = await fetch(args['google-token-url'], {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({
        grant_type: 'authorization_code',
        client_id: args['google-client-id'] ?? '',
        code,
        code_verifier: verifier,
        redirect_uri: redirectUri,
      }),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok || typeof answer.id_token !== 'string') {
      return json(400, { message: 'Google rejected the code', error: answer.error ?? 'invalid_grant' });
    }
    return json(200, { id_token: answer.id_token });
  });

  control.add('POST', '/__control/accounts', ({ body }) => {
    const { username, me, teams, folders } = JSON.parse(body);
    accounts.set(username, { me, teams: teams ?? { teams: [] }, folders: folders ?? {} });
    return json(200, null);
  });
}
