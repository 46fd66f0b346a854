import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import type { DashboardMetrics, InsightsDTO, SnapshotSummary } from '$lib/api/types';
import { DashboardStore, kSnapshotLimit, kStaleDays } from './store.svelte';

vi.mock('$lib/api/client');

const api = vi.mocked(client);

function metrics(totalRuns: number): DashboardMetrics {
  return {
    statusBuckets: [],
    latency: { count: 0, avg: 0, min: 0, max: 0, p50: 0, p95: 0, p99: 0 },
    volume: [],
    totalRuns,
    errorRate: 0,
    topSlow: [],
    topFailing: [],
    topUsed: [],
  };
}

const kInsights: InsightsDTO = {
  latencyOverTime: [],
  usageOverTime: [],
  failuresOverTime: [],
  hourlyHeatmap: [],
  flaky: [],
  methodShare: [],
};

function snapshot(id: string): SnapshotSummary {
  return { id, projectID: 'p', endpointCount: 3, scannedAt: '2026-12-16T10:00:00Z', added: 1, removed: 0, changed: 0 };
}

/** A promise with its resolve function, to answer calls in a chosen order. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  api.GetInsights.mockResolvedValue(kInsights);
});

describe('DashboardStore overview', () => {
  it('keeps metrics and insights per project and range', async () => {
    const store = new DashboardStore();
    api.GetDashboardMetrics.mockImplementation(async (_id, days) => metrics(days));
    await store.loadOverview('p', 7);
    await store.loadOverview('p', 30);
    expect(api.GetDashboardMetrics).toHaveBeenCalledWith('p', 7);
    expect(api.GetInsights).toHaveBeenCalledWith('p', 30);
    expect(store.overview('p', 7)?.metrics?.totalRuns).toBe(7);
    expect(store.overview('p', 30)?.metrics?.totalRuns).toBe(30);
    expect(store.overview('q', 7)).toBeUndefined();
  });

  it('keeps the last answer and records the error when a load fails, and clears it on success', async () => {
    const store = new DashboardStore();
    api.GetDashboardMetrics.mockResolvedValueOnce(metrics(4)).mockRejectedValueOnce(new Error('database is locked'));
    await store.loadOverview('p', 7);
    await store.loadOverview('p', 7);
    expect(store.overview('p', 7)?.metrics?.totalRuns).toBe(4);
    expect(store.error('overview', 'p', 7)).toBe('database is locked');
    expect(store.error('overview', 'p', 14)).toBe('');

    api.GetDashboardMetrics.mockResolvedValueOnce(metrics(5));
    await store.loadOverview('p', 7);
    expect(store.overview('p', 7)?.metrics?.totalRuns).toBe(5);
    expect(store.error('overview', 'p', 7)).toBe('');
  });

  it('drops an older answer that arrives after a newer one', async () => {
    const store = new DashboardStore();
    const first = deferred<DashboardMetrics>();
    const second = deferred<DashboardMetrics>();
    api.GetDashboardMetrics.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const older = store.loadOverview('p', 7);
    const newer = store.loadOverview('p', 7);
    second.resolve(metrics(2));
    await newer;
    first.resolve(metrics(1));
    await older;
    expect(store.overview('p', 7)?.metrics?.totalRuns).toBe(2);
  });
});

describe('DashboardStore discovery and activity', () => {
  it('asks for discovery with the stale-day count', async () => {
    const store = new DashboardStore();
    api.GetDiscovery.mockResolvedValue({
      totalEndpoints: 10,
      usedEndpoints: 3,
      coverage: 0.3,
      unused: [],
      stale: [],
      testedEndpoints: 0,
      testCoverage: 0,
      writeEndpoints: 0,
      readEndpoints: 10,
      authRequired: 0,
      authPublic: 10,
    });
    await store.loadDiscovery('p');
    expect(api.GetDiscovery).toHaveBeenCalledWith('p', kStaleDays);
    expect(store.discovery('p')?.coverage).toBe(0.3);
  });

  it.each([
    { name: 'with collections', withCollections: true, runs: ['b', 'a'] },
    { name: 'without the collections operation', withCollections: false, runs: null },
  ])('reads the latest snapshot and the runs $name', async ({ withCollections, runs }) => {
    const store = new DashboardStore();
    api.ListSnapshots.mockResolvedValue([snapshot('s2'), snapshot('s1')]);
    api.ListCollections.mockResolvedValue([
      { id: 'a', name: 'Smoke' },
      { id: 'b', name: 'Checkout' },
      { id: 'c', name: 'Never run' },
      { name: 'no id' },
      null,
    ]);
    const run = (collectionID: string, startedAt: number) => ({
      collectionID,
      startedAt,
      durationMs: 5,
      passCount: 1,
      failCount: 0,
      skipCount: 0,
      items: [],
    });
    api.ListLastCollectionRuns.mockResolvedValue({ a: run('a', 10), b: run('b', 20) });

    await store.loadActivity('p', { withCollections });
    expect(api.ListSnapshots).toHaveBeenCalledWith('p', kSnapshotLimit);
    const activity = store.activity('p');
    expect(activity?.latestSnapshot?.id).toBe('s2');
    expect(activity?.runs?.map((r) => r.collectionID) ?? null).toEqual(runs);
    expect(api.ListLastCollectionRuns).toHaveBeenCalledTimes(withCollections ? 1 : 0);
  });

  it('forgets a removed project', async () => {
    const store = new DashboardStore();
    api.GetDashboardMetrics.mockRejectedValueOnce(new Error('boom')).mockResolvedValue(metrics(1));
    api.ListSnapshots.mockResolvedValue([]);
    await store.loadOverview('p', 7);
    await store.loadOverview('p', 14);
    await store.loadActivity('p', { withCollections: false });
    await store.loadOverview('q', 7);
    store.drop('p');
    expect(store.overview('p', 14)).toBeUndefined();
    expect(store.activity('p')).toBeUndefined();
    expect(store.error('overview', 'p', 7)).toBe('');
    expect(store.overview('q', 7)?.metrics?.totalRuns).toBe(1);
  });
});
