// The Cognito stand-in alone on a free port (see pool.mjs).
//
//   node server.mjs --email-client-id ID --federated-client-id ID --token-secret S
import { parseArgs, startService } from '../lib/service.mjs';
import { createPool } from './pool.mjs';

const args = parseArgs();
const emailClient = args['email-client-id'];
const federatedClient = args['federated-client-id'];
const secret = args['token-secret'];
if (!emailClient || !federatedClient || !secret) {
  process.stderr.write('cognito stand-in: --email-client-id, --federated-client-id and --token-secret are required\n');
  process.exit(2);
}

startService(createPool({ emailClient, federatedClient, secret }));
