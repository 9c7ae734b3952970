// The page API of the Corvamote window shell. The shell injects it into each
// of its pages before the page's own scripts run.
(() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvamote;
  if (!channel || window.corvamote) return;

  const asText = (error) => (error instanceof Error ? error.message : String(error));
  // The shell refuses a message whose JSON text is longer than this, unread;
  // one that long (in UTF-16 units, never more than its bytes) is refused
  // here, before it is copied to the shell at all.
  const MAX_MESSAGE_BYTES = 1024 * 1024;
  const post = (message) => {
    try {
      if (JSON.stringify(message).length > MAX_MESSAGE_BYTES) {
        return Promise.reject('The page sent a message larger than 1 MiB.');
      }
      return channel.postMessage(message).catch((error) => Promise.reject(asText(error)));
    } catch (error) {
      return Promise.reject(asText(error));
    }
  };

  // Calls a native command; resolves with its JSON result, rejects with its error text.
  const invoke = (command, args) => {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    return post({ kind: 'invoke', command, args: bytes || args === undefined ? null : args, bytes })
      .then((json) => JSON.parse(json));
  };

  const listeners = new Map();

  // Resolves to a function that stops this listener.
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('A listener must be a function.');
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    const entry = (message) => handler(message);
    handlers.add(entry);
    return Promise.resolve(() => { handlers.delete(entry); });
  };

  // Broadcasts to every window and to the native listeners of the event.
  const emit = (event, payload) =>
    post({ kind: 'emit', event, payload: payload === undefined ? null : payload }).then(() => undefined);

  const startDragging = () => post({ kind: 'start_dragging' }).then(() => undefined);

  // The native side calls this with the event's name and its payload as JSON text.
  const deliver = (event, payloadJson) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event, payload: JSON.parse(payloadJson) });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, '__corvamoteDeliver', { value: deliver });

  // A primary-button press on an element marked as a drag region (not on its
  // children) moves the window.
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (target instanceof Element && target.hasAttribute('data-corvamote-drag-region')) {
      event.preventDefault();
      startDragging();
    }
  }, true);

  Object.defineProperty(window, 'corvamote', {
    value: Object.freeze({ invoke, listen, emit, startDragging }),
    enumerable: true,
  });
})();
