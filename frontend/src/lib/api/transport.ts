// The one place that talks to the backend. Two transports carry the same
// calls and events:
//
// - In the desktop window the web view exposes a script message handler
//   whose postMessage() returns a promise; the backend pushes events by
//   calling the global `__norvaleEvent`.
// - In a browser opened by `norvale serve` calls are HTTP POSTs with a bearer
//   token and events arrive over one EventSource.
//
// Both report a failed call as an Error whose message is exactly the
// backend's error text, because screens show it verbatim and classify some
// failures by the phrases it contains.

export type Listener = (...data: unknown[]) => void;

export interface Transport {
  readonly kind: 'window' | 'http';
  /** The browser page was opened without the token the server requires. */
  readonly tokenMissing: boolean;
  /** Calls one backend operation; resolves with its decoded JSON result. */
  call(op: string, args: unknown[]): Promise<unknown>;
  /** Registers a listener for a named event; returns the unsubscribe function. */
  onEvent(name: string, listener: Listener): () => void;
  /**
   * Answers a file dialog that the backend asked the page to show;
   * `path` is "" when the user cancelled. Only the HTTP transport has such
   * dialogs: the window shows native ones.
   */
  answerDialog(id: string, path: string): Promise<void>;
}

interface WindowMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { norvale?: WindowMessageHandler } };
    __norvaleEvent?: (name: string, data: unknown) => void;
  }
}

export const kTokenStorageKey = 'norvale:token';

/** The text of a call that could not reach the backend at all. */
export const kBackendLost = 'connection to the backend is lost';

/** What the server answers to a call without its token. */
export const kMissingToken = 'missing or wrong token';

/** Listeners per event name; each subscription is its own entry. */
class ListenerTable {
  private readonly byName = new Map<string, Set<Listener>>();

  add(name: string, listener: Listener): () => void {
    // Wrapping gives each subscription an identity of its own, so the same
    // function subscribed twice is also removed one subscription at a time.
    const entry: Listener = (...data) => listener(...data);
    let set = this.byName.get(name);
    if (!set) {
      set = new Set();
      this.byName.set(name, set);
    }
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  dispatch(name: string, data: unknown): void {
    const set = this.byName.get(name);
    if (!set) return;
    const values = Array.isArray(data) ? data : data === undefined ? [] : [data];
    // Copy first: a listener may unsubscribe itself while we iterate.
    for (const listener of [...set]) {
      try {
        listener(...values);
      } catch (err) {
        // One faulty listener must not keep the event from the others.
        console.error(`listener for "${name}" failed:`, err);
      }
    }
  }
}

function errorFrom(reason: unknown): Error {
  if (typeof reason === 'string') return new Error(reason);
  if (reason instanceof Error) return new Error(reason.message);
  return new Error(String(reason));
}

function decodeResult(text: string): unknown {
  // Operations without a result may answer with an empty body.
  return text === '' ? null : JSON.parse(text);
}

function createWindowTransport(win: Window, handler: WindowMessageHandler): Transport {
  const listeners = new ListenerTable();
  win.__norvaleEvent = (name, data) => listeners.dispatch(name, data);

  return {
    kind: 'window',
    tokenMissing: false,
    async call(op, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage(JSON.stringify({ op, args }));
      } catch (reason) {
        throw errorFrom(reason);
      }
      return typeof reply === 'string' ? decodeResult(reply) : reply;
    },
    onEvent: (name, listener) => listeners.add(name, listener),
    answerDialog() {
      return Promise.reject(new Error('file dialogs are native in the window'));
    },
  };
}

/**
 * Takes the token from the page address (and then out of it, so it does not
 * linger in the address bar or in bookmarks), falling back to the copy kept
 * for this tab so that a reload still works.
 */
function takeToken(win: Window): string {
  const url = new URL(win.location.href);
  const fromUrl = url.searchParams.get('token');
  if (fromUrl !== null) {
    try {
      win.sessionStorage.setItem(kTokenStorageKey, fromUrl);
    } catch {
      // Storage may be disabled; the token still works until the next reload.
    }
    url.searchParams.delete('token');
    win.history.replaceState(win.history.state, '', url.pathname + url.search + url.hash);
    return fromUrl;
  }
  try {
    return win.sessionStorage.getItem(kTokenStorageKey) ?? '';
  } catch {
    return '';
  }
}

async function errorFromResponse(response: Response): Promise<Error> {
  const text = await response.text();
  try {
    const body: unknown = JSON.parse(text);
    if (body && typeof body === 'object' && typeof (body as { error?: unknown }).error === 'string') {
      return new Error((body as { error: string }).error);
    }
  } catch {
    // Not our JSON error body (a proxy page, say): fall through.
  }
  return new Error(text || `HTTP ${response.status} ${response.statusText}`.trim());
}

function createHttpTransport(win: Window): Transport {
  const token = takeToken(win);
  const listeners = new ListenerTable();
  let source: EventSource | null = null;

  const authorized = (body: unknown): RequestInit => ({
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
    body: JSON.stringify(body),
  });

  // One stream for all events, opened with the first listener: EventSource
  // cannot send headers, so the token travels in the query.
  const ensureSource = () => {
    if (source) return;
    source = new EventSource('/api/events?token=' + encodeURIComponent(token));
    source.onmessage = (message: MessageEvent) => {
      let parsed: { event?: unknown; data?: unknown };
      try {
        parsed = JSON.parse(String(message.data));
      } catch (err) {
        console.error('malformed event message:', message.data, err);
        return;
      }
      if (typeof parsed?.event !== 'string') {
        console.error('event message without a name:', message.data);
        return;
      }
      listeners.dispatch(parsed.event, parsed.data);
    };
  };

  return {
    kind: 'http',
    tokenMissing: token === '',
    async call(op, args) {
      let response: Response;
      try {
        response = await fetch('/api/call/' + op, authorized(args));
      } catch {
        // fetch rejects only when nothing answered: the backend has stopped.
        throw new Error(kBackendLost);
      }
      if (response.status !== 200) throw await errorFromResponse(response);
      return decodeResult(await response.text());
    },
    onEvent(name, listener) {
      ensureSource();
      return listeners.add(name, listener);
    },
    async answerDialog(id, path) {
      const response = await fetch('/api/dialog/' + encodeURIComponent(id), authorized({ path }));
      if (!response.ok) throw await errorFromResponse(response);
    },
  };
}

/** Picks the window transport when the web view's handler is present, else HTTP. */
export function createTransport(win: Window = window): Transport {
  const handler = win.webkit?.messageHandlers?.norvale;
  return handler ? createWindowTransport(win, handler) : createHttpTransport(win);
}

// Created as the module loads so the token leaves the address bar at once.
const transport = createTransport();

export const transportKind = transport.kind;

export const tokenMissing = transport.tokenMissing;

export function call(op: string, args: unknown[]): Promise<unknown> {
  return transport.call(op, args);
}

export function onEvent(name: string, listener: Listener): () => void {
  return transport.onEvent(name, listener);
}

export function answerDialog(id: string, path: string): Promise<void> {
  return transport.answerDialog(id, path);
}
