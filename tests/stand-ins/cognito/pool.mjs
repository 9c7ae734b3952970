// The Cognito identity provider's JSON 1.1 API, limited to what the
// application calls: InitiateAuth (USER_AUTH with a password, and
// CUSTOM_AUTH), SignUp, RespondToAuthChallenge (CUSTOM_CHALLENGE) and
// GetTokensFromRefreshToken. Errors come as Cognito sends them: status 400,
// the exception in "x-amzn-errortype" and a JSON body with "__type" and
// "message". The custom challenge checks the identity token the way the
// pool's own triggers would: its "sub" names the user, and its "nonce" is
// the SHA-256 of the raw nonce given with it.
//
// Control routes: POST /__control/users {username, password} or {email,
// password} adds a user; GET /__control/users lists them; POST
// /__control/sessions {username, clientId} issues tokens without a sign-in;
// POST /__control/options {expiresIn, omitRefreshToken, omitIdToken,
// rotateRefreshToken} shapes the replies that follow. See lib/service.mjs for
// the log and scripted replies.
import { Router, json, headerValue } from '../lib/service.mjs';
import { sign, claimsOf, sha256Hex, randomToken } from '../lib/tokens.mjs';
import crypto from 'node:crypto';

// The pool's user name of an e-mail and password account, as the application
// derives it: "e_" and the first 40 hexadecimal digits of the SHA-256 of the
// trimmed, lower-cased address.
export function emailUserName(email) {
  return `e_${sha256Hex(String(email).trim().toLowerCase()).slice(0, 40)}`;
}

// The pool's routes and control routes. `state` keeps the users and refresh
// tokens (Maps), so that a caller can store them and give them back.
export function createPool({ emailClient, federatedClient, secret, state = {} }) {
  const users = (state.users ??= new Map()); // username -> { username, password, sub }
  const refreshTokens = (state.refreshTokens ??= new Map()); // token -> { username, clientId }
  const challenges = new Map(); // session -> { username, clientId }
  const options = { expiresIn: 3600, omitRefreshToken: false, omitIdToken: false, rotateRefreshToken: false };

  const targetPrefix = 'AWSCognitoIdentityProviderService.';

  function failure(type, message) {
    return {
      status: 400,
      headers: {
        'Content-Type': 'application/x-amz-json-1.1',
        'x-amzn-errortype': `${type}:http://internal.amazon.com/coral/com.amazonaws.swbup.service/`,
      },
      body: JSON.stringify({ __type: type, message }),
    };
  }

  function success(value) {
    return { status: 200, headers: { 'Content-Type': 'application/x-amz-json-1.1' }, body: JSON.stringify(value) };
  }

  function addUser(username, password) {
    const user = { username, password, sub: crypto.randomUUID() };
    users.set(username, user);
    return user;
  }

  function issueTokens(user, clientId, { withRefresh = true } = {}) {
    const now = Math.floor(Date.now() / 1000);
    const expiresIn = options.expiresIn;
    const life = typeof expiresIn === 'number' && Number.isFinite(expiresIn) ? expiresIn : 900;
    const common = { sub: user.sub, iat: now, exp: now + life, jti: randomToken(8) };
    const result = {
      AccessToken: sign({ ...common, username: user.username, client_id: clientId, token_use: 'access' }, secret),
      TokenType: 'Bearer',
    };
    if (expiresIn !== 'omit') result.ExpiresIn = expiresIn;
    if (!options.omitIdToken) {
      result.IdToken = sign({ ...common, 'cognito:username': user.username, aud: clientId, token_use: 'id' }, secret);
    }
    if (withRefresh && !options.omitRefreshToken) {
      const refresh = randomToken(48);
      refreshTokens.set(refresh, { username: user.username, clientId });
      result.RefreshToken = refresh;
    }
    return result;
  }

  // The pool's check of an identity: the token names this user and carries
  // the hash of the raw nonce.
  function identityMatches(username, provider, identityToken, rawNonce) {
    const claims = claimsOf(identityToken);
    if (!claims || typeof claims.sub !== 'string') return false;
    if (`${provider}.${claims.sub}` !== username) return false;
    return typeof rawNonce === 'string' && claims.nonce === sha256Hex(rawNonce);
  }

  function passwordAcceptable(password) {
    return (
      typeof password === 'string' &&
      password.length >= 8 &&
      /[A-Z]/.test(password) &&
      /[a-z]/.test(password) &&
      /[0-9]/.test(password) &&
      /[^A-Za-z0-9]/.test(password)
    );
  }

  const operations = {
    InitiateAuth(body) {
      const params = body.AuthParameters ?? {};
      if (body.AuthFlow === 'USER_AUTH') {
        if (body.ClientId !== emailClient) return failure('ResourceNotFoundException', 'User pool client does not exist.');
        if (params.PREFERRED_CHALLENGE !== 'PASSWORD') {
          return failure('InvalidParameterException', 'Only the PASSWORD challenge is offered.');
        }
        const user = users.get(params.USERNAME);
        if (!user) return failure('UserNotFoundException', 'User does not exist.');
        if (user.password !== params.PASSWORD) return failure('NotAuthorizedException', 'Incorrect username or password.');
        return success({ AuthenticationResult: issueTokens(user, body.ClientId), ChallengeParameters: {} });
      }
      if (body.AuthFlow === 'CUSTOM_AUTH') {
        if (body.ClientId !== federatedClient) {
          return failure('ResourceNotFoundException', 'User pool client does not exist.');
        }
        const user = users.get(params.USERNAME);
        if (!user) return failure('UserNotFoundException', 'User does not exist.');
        const session = randomToken(64);
        challenges.set(session, { username: user.username, clientId: body.ClientId });
        return success({ ChallengeName: 'CUSTOM_CHALLENGE', ChallengeParameters: { USERNAME: user.username }, Session: session });
      }
      return failure('InvalidParameterException', `Unsupported AuthFlow ${body.AuthFlow}`);
    },

    SignUp(body) {
      if (body.ClientId !== federatedClient && body.ClientId !== emailClient) {
        return failure('ResourceNotFoundException', 'User pool client does not exist.');
      }
      if (users.has(body.Username)) return failure('UsernameExistsException', 'User already exists');
      if (!passwordAcceptable(body.Password)) {
        return failure('InvalidPasswordException', 'Password does not conform to policy');
      }
      const validation = Object.fromEntries((body.ValidationData ?? []).map((a) => [a.Name, a.Value]));
      const provider = String(body.Username).split('.')[0];
      if (!identityMatches(body.Username, provider, validation.identityToken, validation.rawNonce)) {
        return failure('UserLambdaValidationException', 'PreSignUp failed with error Invalid identity.');
      }
      const user = addUser(body.Username, body.Password);
      return success({ UserConfirmed: true, UserSub: user.sub });
    },

    RespondToAuthChallenge(body) {
      if (body.ChallengeName !== 'CUSTOM_CHALLENGE') {
        return failure('InvalidParameterException', 'Unsupported challenge');
      }
      const challenge = challenges.get(body.Session);
      if (!challenge || challenge.clientId !== body.ClientId) {
        return failure('NotAuthorizedException', 'Invalid session for the user.');
      }
      challenges.delete(body.Session);
      const responses = body.ChallengeResponses ?? {};
      if (responses.USERNAME !== challenge.username) {
        return failure('NotAuthorizedException', 'Incorrect username or password.');
      }
      let answer;
      try {
        answer = JSON.parse(responses.ANSWER);
      } catch {
        return failure('NotAuthorizedException', 'Incorrect username or password.');
      }
      if (!identityMatches(challenge.username, answer.provider, answer.identityToken, answer.rawNonce)) {
        return failure('NotAuthorizedException', 'Incorrect username or password.');
      }
      const user = users.get(challenge.username);
      return success({ AuthenticationResult: issueTokens(user, body.ClientId), ChallengeParameters: {} });
    },

    GetTokensFromRefreshToken(body) {
      const known = refreshTokens.get(body.RefreshToken);
      if (!known || known.clientId !== body.ClientId) return failure('NotAuthorizedException', 'Invalid Refresh Token');
      const user = users.get(known.username);
      const result = issueTokens(user, body.ClientId, { withRefresh: options.rotateRefreshToken });
      if (options.rotateRefreshToken) refreshTokens.delete(body.RefreshToken);
      return success({ AuthenticationResult: result });
    },
  };

  const routes = new Router().add('POST', '/', ({ req, body }) => {
    if (headerValue(req, 'content-type') !== 'application/x-amz-json-1.1') {
      return failure('SerializationException', 'Unexpected content type');
    }
    const target = headerValue(req, 'x-amz-target') ?? '';
    const operation = target.startsWith(targetPrefix) ? operations[target.slice(targetPrefix.length)] : undefined;
    if (!operation) return failure('UnknownOperationException', `Unknown operation ${target}`);
    let parsed;
    try {
      parsed = JSON.parse(body);
    } catch {
      return failure('SerializationException', 'Body is not JSON');
    }
    return operation(parsed);
  });

  const control = new Router()
    .add('POST', '/__control/users', ({ body }) => {
      const { username, email, password } = JSON.parse(body);
      addUser(username ?? emailUserName(email), password);
      return json(200, null);
    })
    .add('GET', '/__control/users', () => json(200, [...users.keys()]))
    .add('POST', '/__control/sessions', ({ body }) => {
      const { username, clientId } = JSON.parse(body);
      const user = users.get(username) ?? addUser(username, null);
      return json(200, issueTokens(user, clientId));
    })
    .add('POST', '/__control/options', ({ body }) => {
      Object.assign(options, JSON.parse(body));
      return json(200, options);
    });

  return { routes, control, users, addUser };
}
