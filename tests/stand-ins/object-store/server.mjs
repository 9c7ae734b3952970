// The object store stand-in alone on a free port (see store.mjs), its data in
// a private temporary folder that goes away with the process.
//
//   node server.mjs [--bucket NAME]        (default bucket: recordings)
//
// Prints its port on the first line of stdout.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { listenOnFreePort, parseArgs } from '../lib/service.mjs';
import { objectStoreListener } from './store.mjs';

const args = parseArgs();
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'corvamote-object-store-'));

const removeData = () => fs.rmSync(directory, { recursive: true, force: true });
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    removeData();
    process.exit(0);
  });
}
process.on('exit', removeData);

listenOnFreePort(await objectStoreListener({ directory, bucket: args.bucket }));
