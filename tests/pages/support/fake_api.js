// A stand-in for the page API that the desktop shell injects into its pages
// (`window.corvamote`: invoke, listen, emit, startDragging), installed into a
// Playwright browser context before any page script runs.
//
//   const { installFakeApi, deferred, pending } = require('./support/fake_api');
//   const stop = deferred();
//   const api = await installFakeApi(context, {
//     get_recorder_status: () => ({ is_recording: true, elapsed_seconds: 5 }),
//     add_live_note: (args) => { throw 'Not currently recording'; },  // rejects with that text
//     stop_and_sync_recording: () => stop.promise,                     // settles when the test says
//     check_for_updates: () => pending(),                              // never answers
//   });
//   api.handle('list_history', () => []);        // add or replace a handler later
//   ... load the page ...
//   api.calls / api.callsOf('add_live_note')     // [{ command, args, answered }] in call order
//   await api.answered(page, 'add_live_note', 2) // the first 2 such calls have had their
//                                                // answers handed to the page
//   api.emits                                    // [{ event, payload }] from emit()
//   api.drags                                    // number of startDragging() calls
//   api.listened                                 // event names passed to listen(), in order
//   await api.fire(page, 'auth-error', 'text')   // calls the page's listen handlers; gives their number
//   await api.fire(page, 'recorder-status-changed', { is_recording: true, elapsed_seconds: 5 })
//                                                // as the native side tells a page the status
//   api.unhandled                                // commands invoked without a handler
//
// A handler receives the call's arguments (an object, {} when the page passed
// none) and returns the result, or a promise of it; `undefined` becomes null.
// Throwing, or a rejected promise, rejects the page's call with the thrown text
// (an Error gives its message), as the shell rejects with a command's error text.
// A command without a handler is rejected with "no fake handler for <name>" and
// noted in `api.unhandled`. Values cross as JSON, as they do in the shell.
'use strict';

const BINDING = '__corvamoteFakeShell';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  promise.catch(() => {});
  return { promise, resolve, reject };
}

function pending() {
  return new Promise(() => {});
}

// Runs in the page before its scripts. `binding` is the name of the exposed
// function that carries every call to the test process.
function pageApiScript(binding) {
  const send = (kind, data) => window[binding](kind, data);
  const listeners = new Map();
  let nextListenerId = 1;

  const api = {
    invoke(command, args) {
      return send('invoke', { command: String(command), args: args === undefined ? {} : args }).then((reply) => {
        if (reply.ok) return reply.value;
        throw reply.error;
      });
    },
    listen(event, handler) {
      const id = nextListenerId++;
      listeners.set(id, { event: String(event), handler });
      return send('listen', { event: String(event) }).then(() => () => {
        listeners.delete(id);
      });
    },
    emit(event, payload) {
      return send('emit', { event: String(event), payload: payload === undefined ? null : payload }).then(() => undefined);
    },
    startDragging() {
      return send('drag', {}).then(() => undefined);
    },
  };
  Object.defineProperty(window, 'corvamote', { value: Object.freeze(api), enumerable: true });

  // The test's side of event delivery: call every handler of the event.
  Object.defineProperty(window, '__corvamoteFakeFire', {
    value(event, payload) {
      let count = 0;
      for (const entry of [...listeners.values()]) {
        if (entry.event !== event) continue;
        count += 1;
        try {
          entry.handler({ event, payload });
        } catch (error) {
          queueMicrotask(() => {
            throw error;
          });
        }
      }
      return count;
    },
  });
}

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function installFakeApi(context, handlers = {}) {
  const table = new Map(Object.entries(handlers));
  const api = {
    calls: [],
    emits: [],
    drags: 0,
    listened: [],
    unhandled: [],
    handle(command, handler) {
      table.set(command, handler);
      return api;
    },
    callsOf(command) {
      return api.calls.filter((c) => c.command === command);
    },
    async answered(page, command, count, timeout = 30000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const calls = api.callsOf(command);
        if (calls.length >= count && calls.slice(0, count).every((c) => c.answered)) break;
        if (Date.now() > deadline) throw new Error(`${command}: ${count} answered calls expected, saw ${calls.length}`);
        await new Promise((r) => setTimeout(r, 10));
      }
      // Binding replies and evaluations share one channel: once this round trip
      // is back, the replies have reached the page and their handlers have run.
      await page.evaluate(() => 0);
    },
    fire(page, event, payload = null) {
      return page.evaluate(([e, p]) => window.__corvamoteFakeFire(e, p), [event, payload]);
    },
  };

  await context.exposeBinding(BINDING, async (_source, kind, data) => {
    switch (kind) {
      case 'invoke': {
        const args = JSON.parse(JSON.stringify(data.args));
        const call = { command: data.command, args, answered: false };
        api.calls.push(call);
        const handler = table.get(data.command);
        let reply;
        if (!handler) {
          api.unhandled.push(data.command);
          reply = { ok: false, error: `no fake handler for ${data.command}` };
        } else {
          try {
            const value = await handler(JSON.parse(JSON.stringify(args)));
            reply = { ok: true, value: value === undefined ? null : JSON.parse(JSON.stringify(value)) };
          } catch (error) {
            reply = { ok: false, error: errorText(error) };
          }
        }
        call.answered = true;
        return reply;
      }
      case 'listen':
        api.listened.push(data.event);
        return null;
      case 'emit':
        api.emits.push({ event: data.event, payload: data.payload });
        return null;
      case 'drag':
        api.drags += 1;
        return null;
      default:
        throw new Error(`unknown fake shell call ${kind}`);
    }
  });
  await context.addInitScript(`(${pageApiScript.toString()})(${JSON.stringify(BINDING)});`);
  return api;
}

module.exports = { installFakeApi, deferred, pending };
