import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import type { Endpoint } from '$lib/api/types';
import { EndpointsStore, kEndpointsStorageKey } from './endpoints.svelte';

vi.mock('$lib/api/client');

const api = vi.mocked(client);

function endpoint(id: string, authRole?: string): Endpoint {
  return { id, method: 'GET', path: '/api/' + id, source: {}, ...(authRole ? { authRole } : {}) };
}

beforeEach(() => {
  vi.resetAllMocks();
  localStorage.clear();
});

describe('EndpointsStore.load', () => {
  it.each([
    {
      name: 'a stored list with an auth role is used as it is',
      stored: [endpoint('p#0'), endpoint('p#1', 'login')],
      scanned: null,
      status: 'ready',
      scans: 0,
    },
    {
      name: 'an empty stored list asks for a scan',
      stored: [],
      scanned: [endpoint('p#0', 'login')],
      status: 'ready',
      scans: 1,
    },
    {
      name: 'a stored list without any auth role asks for a scan',
      stored: [endpoint('p#0')],
      scanned: [endpoint('p#0')],
      status: 'ready',
      scans: 1,
    },
    { name: 'a scan that finds nothing is empty', stored: [], scanned: [], status: 'empty', scans: 1 },
  ])('$name', async ({ stored, scanned, status, scans }) => {
    api.ListEndpoints.mockResolvedValue(stored);
    if (scanned) api.ScanWorkspace.mockResolvedValue(scanned);
    const onScanned = vi.fn();
    const store = new EndpointsStore({ onScanned });

    await store.load('p');

    expect(store.state('p')).toEqual({ status });
    expect(store.list('p')).toEqual(scanned ?? stored);
    expect(api.ScanWorkspace).toHaveBeenCalledTimes(scans);
    // After a scan the project record is read again (last scan time, auth routes).
    expect(onScanned).toHaveBeenCalledTimes(scans);
  });

  it('shows scanning while the scan runs', async () => {
    api.ListEndpoints.mockResolvedValue([]);
    let finish!: (list: Endpoint[]) => void;
    api.ScanWorkspace.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    const store = new EndpointsStore();

    const loading = store.load('p');
    expect(store.state('p').status).toBe('loading');
    await vi.waitFor(() => expect(store.scanning('p')).toBe(true));
    finish([endpoint('p#0', 'login')]);
    await loading;
    expect(store.state('p').status).toBe('ready');
  });

  it('sets the error status with the code derived from the message', async () => {
    api.ListEndpoints.mockResolvedValue([]);
    api.ScanWorkspace.mockRejectedValue(new Error('php not found in PATH'));
    const store = new EndpointsStore();

    await store.load('p');

    expect(store.state('p')).toEqual({
      status: 'error',
      error: { message: 'php not found in PATH', code: 'php_not_found' },
    });
  });

  it('keeps the last list when a later scan fails', async () => {
    api.ScanWorkspace.mockResolvedValueOnce([endpoint('p#0', 'login')]);
    api.ScanWorkspace.mockRejectedValueOnce(new Error('artisan exited with status 1'));
    const store = new EndpointsStore();

    await store.scan('p');
    await store.scan('p');

    expect(store.state('p').error?.code).toBe('artisan_failed');
    expect(store.list('p')).toHaveLength(1);
  });

  it('joins a load already running for the project instead of scanning twice', async () => {
    api.ListEndpoints.mockResolvedValue([]);
    api.ScanWorkspace.mockResolvedValue([endpoint('p#0', 'login')]);
    const store = new EndpointsStore();

    const [, , list] = await Promise.all([store.load('p'), store.load('p'), store.scanned('p')]);

    expect(api.ListEndpoints).toHaveBeenCalledTimes(1);
    expect(api.ScanWorkspace).toHaveBeenCalledTimes(1);
    expect(list).toEqual([endpoint('p#0', 'login')]);
  });
});

describe('EndpointsStore persistence', () => {
  it('keeps each project’s last list under version 1 and marks non-empty ones ready', async () => {
    api.ScanWorkspace.mockResolvedValueOnce([endpoint('a#0', 'login')]).mockResolvedValueOnce([]);
    const first = new EndpointsStore();
    await first.scan('a');
    await first.scan('b');

    const stored = JSON.parse(localStorage.getItem(kEndpointsStorageKey)!);
    expect(stored.version).toBe(1);

    const second = new EndpointsStore();
    expect(second.list('a')).toEqual([endpoint('a#0', 'login')]);
    expect(second.state('a').status).toBe('ready');
    expect(second.state('b').status).toBe('idle');
  });

  it('ignores a list kept under another version', () => {
    localStorage.setItem(kEndpointsStorageKey, JSON.stringify({ version: 0, projects: { a: [endpoint('a#0')] } }));
    expect(new EndpointsStore().list('a')).toEqual([]);
  });

  it('forgets a dropped project', async () => {
    api.ScanWorkspace.mockResolvedValue([endpoint('a#0', 'login')]);
    const store = new EndpointsStore();
    await store.scan('a');
    store.drop('a');
    expect(store.state('a').status).toBe('idle');
    expect(new EndpointsStore().list('a')).toEqual([]);
  });
});
