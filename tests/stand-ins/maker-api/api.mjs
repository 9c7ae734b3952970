// The maker's API. Each area of the API is a module that adds its routes (and
// control routes) to the shared routers: account.mjs, and uploads.mjs (whose
// transfer addresses point at the object store, object-store/store.mjs).
// `args` holds the command line's options (`token-secret`, the access tokens'
// secret it shares with the pool; `google-token-url`, `google-client-id`);
// `state` keeps what the areas store (Maps and lists), so that a caller can
// store it and give it back.
import { Router } from '../lib/service.mjs';
import { addAccountRoutes } from './account.mjs';
import { addUploadRoutes } from './uploads.mjs';

export function createApi({ args, state = {} }) {
  const routes = new Router();
  const control = new Router();
  addAccountRoutes({ routes, control, args, state });
  addUploadRoutes({ routes, control, args, state });
  return { routes, control, state };
}
