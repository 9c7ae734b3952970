// The object store behind the maker's pre-signed transfer addresses: s3rver
// with one bucket, its objects in `directory`. s3rver checks the query
// signature of pre-signed (version 2) addresses, their expiry and the
// Content-Type that the signature covers; its access key and secret are both
// S3RVER.
import S3rver from 's3rver';

// The request listener of the store, once its bucket exists.
export async function objectStoreListener({ directory, bucket = 'recordings' }) {
  const store = new S3rver({
    silent: true,
    directory,
    vhostBuckets: false,
    configureBuckets: [{ name: bucket, configs: [] }],
  });
  await store.configureBuckets();
  return store.callback();
}
