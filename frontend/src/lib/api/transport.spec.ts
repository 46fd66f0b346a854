import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The module picks its transport and takes the token as it loads, so each
// test sets the page up first and then imports a fresh copy.
async function loadTransport() {
  vi.resetModules();
  return import('./transport');
}

function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  onmessage: ((message: MessageEvent) => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }
  emit(data: string) {
    this.onmessage?.(new MessageEvent('message', { data }));
  }
}

let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  window.history.replaceState(null, '', '/');
  sessionStorage.clear();
  delete window.webkit;
  delete window.__norvaleEvent;
  FakeEventSource.instances = [];
  vi.stubGlobal('EventSource', FakeEventSource);
  fetchMock = vi.fn(async () => jsonResponse(200, null));
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function lastRequest(): { url: string; init: RequestInit; headers: Record<string, string> } {
  const [url, init] = fetchMock.mock.calls.at(-1) as [string, RequestInit];
  return { url, init, headers: init.headers as Record<string, string> };
}

describe('HTTP transport', () => {
  it('takes the token out of the address, keeps it for the tab and sends it', async () => {
    window.history.replaceState(null, '', '/inspect?token=a%2Bb%3D&tab=2#top');
    const transport = await loadTransport();

    expect(transport.transportKind).toBe('http');
    expect(window.location.pathname + window.location.search + window.location.hash).toBe('/inspect?tab=2#top');
    expect(sessionStorage.getItem('norvale:token')).toBe('a+b=');

    await transport.call('AppVersion', []);
    expect(lastRequest().headers.Authorization).toBe('Bearer a+b=');
  });

  it('knows when the page was opened without a token', async () => {
    sessionStorage.clear();
    window.history.replaceState(null, '', '/');
    expect((await loadTransport()).tokenMissing).toBe(true);
    window.history.replaceState(null, '', '/?token=t');
    expect((await loadTransport()).tokenMissing).toBe(false);
  });

  it('says the connection to the backend is lost when nothing answers', async () => {
    window.history.replaceState(null, '', '/?token=t');
    const transport = await loadTransport();
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(transport.call('ScanWorkspace', ['p1'])).rejects.toThrow('connection to the backend is lost');
  });

  it('uses the kept token after a reload without one in the address', async () => {
    sessionStorage.setItem('norvale:token', 'kept-token');
    const transport = await loadTransport();

    await transport.call('AppVersion', []);
    expect(lastRequest().headers.Authorization).toBe('Bearer kept-token');
  });

  it('posts the arguments as JSON and resolves with the decoded result', async () => {
    window.history.replaceState(null, '', '/?token=t1');
    fetchMock.mockResolvedValueOnce(jsonResponse(200, { id: 'p1', tags: ['a'] }));
    const transport = await loadTransport();

    const result = await transport.call('SaveProject', [{ name: 'Shop' }, 3, null]);

    expect(result).toEqual({ id: 'p1', tags: ['a'] });
    const { url, init, headers } = lastRequest();
    expect(url).toBe('/api/call/SaveProject');
    expect(init.method).toBe('POST');
    expect(headers['Content-Type']).toBe('application/json');
    expect(JSON.parse(init.body as string)).toEqual([{ name: 'Shop' }, 3, null]);
  });

  it.each([
    { name: 'plain message', status: 400, error: 'project id required' },
    { name: 'wrapped message', status: 500, error: 'open storage: unable to open database file' },
    { name: 'quotes and unicode', status: 422, error: 'invalid base url: parse "ht tp://x": first path segment · bad' },
    { name: 'unauthorised', status: 401, error: 'unauthorized' },
    { name: 'a success code other than 200', status: 203, error: 'unexpected answer' },
  ])('rejects with the backend error text exactly ($name)', async ({ status, error }) => {
    fetchMock.mockResolvedValueOnce(jsonResponse(status, { error }));
    const transport = await loadTransport();

    await expect(transport.call('AppVersion', [])).rejects.toThrowError(new Error(error));
  });

  it('opens one event stream with the token and spreads each message data as arguments', async () => {
    window.history.replaceState(null, '', '/?token=' + encodeURIComponent('t&k'));
    const transport = await loadTransport();
    const progress = vi.fn();
    const navigate = vi.fn();

    transport.onEvent('collection:run:progress', progress);
    const stop = transport.onEvent('menu:navigate', navigate);

    expect(FakeEventSource.instances.map((s) => s.url)).toEqual(['/api/events?token=t%26k']);
    const [source] = FakeEventSource.instances;
    source.emit(JSON.stringify({ event: 'collection:run:progress', data: [{ index: 1 }, 'x'] }));
    source.emit(JSON.stringify({ event: 'menu:navigate', data: ['settings'] }));
    stop();
    source.emit(JSON.stringify({ event: 'menu:navigate', data: ['dashboard'] }));

    expect(progress.mock.calls).toEqual([[{ index: 1 }, 'x']]);
    expect(navigate.mock.calls).toEqual([['settings']]);
  });

  it('answers a dialog with the path and the token', async () => {
    window.history.replaceState(null, '', '/?token=t2');
    fetchMock.mockResolvedValueOnce(new Response(null, { status: 204 }));
    const transport = await loadTransport();

    await transport.answerDialog('d/1', '/home/me/api.json');

    const { url, init, headers } = lastRequest();
    expect(url).toBe('/api/dialog/d%2F1');
    expect(headers.Authorization).toBe('Bearer t2');
    expect(JSON.parse(init.body as string)).toEqual({ path: '/home/me/api.json' });
  });
});

describe('window transport', () => {
  function installHandler(reply: (message: string) => Promise<unknown>) {
    const postMessage = vi.fn(reply);
    window.webkit = { messageHandlers: { norvale: { postMessage } } };
    return postMessage;
  }

  it('is chosen when the web view handler exists and sends op and args as JSON text', async () => {
    window.history.replaceState(null, '', '/?token=ignored');
    const postMessage = installHandler(async () => JSON.stringify(['linux', 2]));
    const transport = await loadTransport();

    const result = await transport.call('Drivers', ['a', { b: 1 }]);

    expect(transport.transportKind).toBe('window');
    expect(result).toEqual(['linux', 2]);
    expect(postMessage).toHaveBeenCalledTimes(1);
    expect(JSON.parse(postMessage.mock.calls[0][0])).toEqual({ op: 'Drivers', args: ['a', { b: 1 }] });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'text rejection', reason: 'collection not found' as unknown, message: 'collection not found' },
    { name: 'Error rejection', reason: new Error('missing base url'), message: 'missing base url' },
  ])('rejects with the error text exactly ($name)', async ({ reason, message }) => {
    installHandler(() => Promise.reject(reason));
    const transport = await loadTransport();

    await expect(transport.call('RunCollection', [])).rejects.toThrowError(new Error(message));
  });

  it('dispatches events the backend pushes to every listener, values spread', async () => {
    installHandler(async () => 'null');
    const transport = await loadTransport();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = vi.fn(() => {
      throw new Error('listener bug');
    });
    const second = vi.fn();
    const other = vi.fn();
    transport.onEvent('update:progress', first);
    const stop = transport.onEvent('update:progress', second);
    transport.onEvent('update:error', other);

    window.__norvaleEvent!('update:progress', [{ downloaded: 10, total: 100 }, 'extra']);
    stop();
    window.__norvaleEvent!('update:progress', [{ downloaded: 20, total: 100 }]);

    expect(second.mock.calls).toEqual([[{ downloaded: 10, total: 100 }, 'extra']]);
    expect(first).toHaveBeenCalledTimes(2);
    expect(other).not.toHaveBeenCalled();
    expect(FakeEventSource.instances).toHaveLength(0);
  });
});
