import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import { kMinCheckMs, UpdateStore } from './store.svelte';

vi.mock('$lib/api/client');

const events = vi.hoisted(() => ({ listeners: new Map<string, (...data: unknown[]) => void>() }));
vi.mock('$lib/api/events', () => ({
  subscribe: (name: string, listener: (...data: unknown[]) => void) => {
    events.listeners.set(name, listener);
    return () => events.listeners.delete(name);
  },
}));

const api = vi.mocked(client);
const info = { version: '0.2.0', currentVersion: '0.1.0', notes: 'Faster scans' };

function emit(name: string, ...data: unknown[]) {
  const listener = events.listeners.get(name);
  if (!listener) throw new Error(`nobody listens to ${name}`);
  listener(...data);
}

describe('UpdateStore', () => {
  let store: UpdateStore;
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    api.AppVersion.mockResolvedValue('0.1.0');
    api.CheckForUpdates.mockResolvedValue(null);
    store = new UpdateStore();
  });
  afterEach(() => {
    stop?.();
    vi.useRealTimers();
    vi.resetAllMocks();
  });

  it('shows checking for at least the minimum time, then the outcome', async () => {
    api.CheckForUpdates.mockResolvedValue(info);
    const done = store.check();
    await vi.advanceTimersByTimeAsync(100);
    expect(store.phase).toBe('checking');
    await vi.advanceTimersByTimeAsync(kMinCheckMs - 150);
    expect(store.phase).toBe('checking');
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(store.phase).toBe('available');
    expect(store.info).toEqual(info);
    expect(store.lastChecked).not.toBeNull();
  });

  it('records a failed check as an error with its text', async () => {
    api.CheckForUpdates.mockRejectedValue(new Error('manifest http 503'));
    const done = store.check();
    await vi.advanceTimersByTimeAsync(kMinCheckMs);
    await done;
    expect(store.phase).toBe('error');
    expect(store.error).toBe('manifest http 503');
  });

  it('is ready only once the backend says the update is installed', async () => {
    stop = store.init(async () => false);
    api.InstallUpdate.mockReturnValue(new Promise(() => {}));
    store.info = info;
    void store.install();
    expect(store.phase).toBe('downloading');
    expect(store.progress).toEqual({ downloaded: 0, total: -1 });

    emit('update:progress', { downloaded: 50, total: 100 });
    expect(store.phase).toBe('downloading');
    // The whole archive is in, but verification and the swap are still ahead.
    emit('update:progress', { downloaded: 100, total: 100 });
    expect(store.phase).toBe('downloading');
    expect(store.progress).toEqual({ downloaded: 100, total: 100 });

    emit('update:installed', '0.2.0');
    expect(store.phase).toBe('ready');
    expect(store.pending).toBe(true);
  });

  it('turns an error after a complete download into the error phase', async () => {
    stop = store.init(async () => false);
    api.InstallUpdate.mockRejectedValue(new Error('update signature invalid'));
    const done = store.install();
    emit('update:progress', { downloaded: 100, total: 100 });
    emit('update:error', 'update signature invalid');
    await done;
    expect(store.phase).toBe('error');
    expect(store.error).toBe('update signature invalid');
  });

  it('"Later" forgets the offer', async () => {
    store.info = info;
    store.phase = 'available';
    store.dismiss();
    expect(store.phase).toBe('idle');
    expect(store.info).toBeNull();
    expect(store.pending).toBe(false);
  });
});
