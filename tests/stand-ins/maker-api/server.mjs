// The maker's API stand-in alone on a free port (see api.mjs).
//
//   node server.mjs --token-secret S [--google-token-url URL --google-client-id ID]
//
// Access tokens are those of the Cognito stand-in started with the same
// secret. See lib/service.mjs for the request log and scripted replies.
import { parseArgs, startService } from '../lib/service.mjs';
import { createApi } from './api.mjs';

const args = parseArgs();
if (!args['token-secret']) {
  process.stderr.write('maker-api stand-in: --token-secret is required\n');
  process.exit(2);
}

startService(createApi({ args }));
