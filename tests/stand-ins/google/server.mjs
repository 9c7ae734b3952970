// Stand-in for Google's OAuth 2.0 endpoints: oauth2-mock-server, whose
// /authorize answers with a redirect carrying the code and state, and whose
// /token checks the PKCE verifier and issues an identity token with the
// nonce of the authorization request.
//
//   node server.mjs [--email ADDRESS] [--sub SUBJECT]
//
// --email adds that "email" claim to the tokens (none without it); --sub
// replaces the default subject.
import { OAuth2Server } from 'oauth2-mock-server';
import { parseArgs } from '../lib/service.mjs';

const args = parseArgs();
const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
server.service.on('beforeTokenSigning', (token) => {
  if (args.email) token.payload.email = args.email;
  if (args.sub) token.payload.sub = args.sub;
});
await server.start(0, "127.0.0.1");
process.stdout.write(`${server.address().port}\n`);
