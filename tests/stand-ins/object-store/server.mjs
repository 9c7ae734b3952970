// The object store behind the maker's pre-signed transfer addresses: s3rver
// on 127.0.0.1 with one bucket, its data in a private temporary folder that
// goes away with the process.
//
//   node server.mjs [--bucket NAME]        (default bucket: recordings)
//
// Prints its port on the first line of stdout. s3rver checks the query
// signature of pre-signed (version 2) addresses, their expiry and the
// Content-Type that the signature covers; its access key and secret are both
// S3RVER.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import S3rver from 's3rver';
import { parseArgs } from '../lib/service.mjs';

const args = parseArgs();
const bucket = args.bucket ?? 'recordings';
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'corvamote-object-store-'));

const removeData = () => fs.rmSync(directory, { recursive: true, force: true });
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    removeData();
    process.exit(0);
  });
}
process.on('exit', removeData);

const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  vhostBuckets: false,
  configureBuckets: [{ name: bucket, configs: [] }],
});
const { port } = await server.run();
process.stdout.write(`${port}\n`);
