// Stand-in for the maker's API. Each area of the API is a module that adds
// its routes (and control routes) to the shared routers: account.mjs, and
// uploads.mjs (whose transfer addresses point at object-store/server.mjs).
//
//   node server.mjs --token-secret S [--google-token-url URL --google-client-id ID]
//
// Access tokens are those of the Cognito stand-in started with the same
// secret. See lib/service.mjs for the request log and scripted replies.
import { Router, parseArgs, startService } from '../lib/service.mjs';
import { addAccountRoutes } from './account.mjs';
import { addUploadRoutes } from './uploads.mjs';

const args = parseArgs();
if (!args['token-secret']) {
  process.stderr.write('maker-api stand-in: --token-secret is required\n');
  process.exit(2);
}

const routes = new Router();
const control = new Router();
addAccountRoutes({ routes, control, args });
addUploadRoutes({ routes, control, args });

startService({ routes, control });
