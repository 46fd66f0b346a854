import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import type { DashboardMetrics, InsightsDTO } from '$lib/api/types';
import App from '../../../App.svelte';

vi.mock('$lib/api/client');
vi.mock('$lib/api/events', () => ({ subscribe: () => () => {} }));
vi.mock('$lib/api/transport', () => ({ answerDialog: vi.fn(), tokenMissing: false, kMissingToken: 'missing or wrong token' }));

const api = vi.mocked(client);

const kEmptyMetrics: DashboardMetrics = {
  statusBuckets: ['2xx', '3xx', '4xx', '5xx', 'err'].map((bucket) => ({ bucket, count: 0 })),
  latency: { count: 0, avg: 0, min: 0, max: 0, p50: 0, p95: 0, p99: 0 },
  volume: ['2026-12-14', '2026-12-15', '2026-12-16'].map((day) => ({ day, count: 0 })),
  totalRuns: 0,
  errorRate: 0,
  topSlow: [],
  topFailing: [],
  topUsed: [],
};

const kEmptyInsights: InsightsDTO = {
  latencyOverTime: [],
  usageOverTime: [],
  failuresOverTime: [],
  hourlyHeatmap: Array.from({ length: 168 }, (_, i) => ({ day: Math.floor(i / 24), hour: i % 24, count: 0 })),
  flaky: [],
  methodShare: [],
};

beforeEach(() => {
  vi.resetAllMocks();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.clear();
  localStorage.setItem('norvale:ui', JSON.stringify({ version: 1, page: 'dashboard' }));
  api.ListProjects.mockResolvedValue([
    {
      id: 'p',
      name: 'shop',
      path: '/srv/shop',
      framework: 'laravel',
      frameworkVersion: '8.83',
      status: 'connected',
      apiFilterMode: 'auto',
      apiFilterValue: '',
      baseUrl: '',
      createdAt: '',
      updatedAt: '',
    },
  ]);
  api.GetActiveProjectID.mockResolvedValue('p');
  api.ListOperations.mockResolvedValue(['ListCollections']);
  api.CheckForUpdates.mockResolvedValue(null);
  api.DetectProject.mockResolvedValue({ detected: true, confidence: 1 });
  api.ListEndpoints.mockResolvedValue([{ id: 'p#0', method: 'POST', path: '/api/login', source: {}, authRole: 'login' }]);
  api.ListProjectAccounts.mockResolvedValue([]);
  api.GetProjectAuth.mockResolvedValue(null);
  api.GetProjectStatsReport.mockResolvedValue({ cards: [] });
  api.ListEnvironments.mockResolvedValue([]);
  api.ListCapturedValues.mockResolvedValue([]);
  api.ListHistory.mockResolvedValue([]);
  api.GetDashboardMetrics.mockResolvedValue(kEmptyMetrics);
  api.GetInsights.mockResolvedValue(kEmptyInsights);
  api.GetDiscovery.mockResolvedValue({
    totalEndpoints: 1,
    usedEndpoints: 0,
    coverage: 0,
    unused: [],
    stale: [],
    testedEndpoints: 0,
    testCoverage: 0,
    writeEndpoints: 1,
    readEndpoints: 0,
    authRequired: 0,
    authPublic: 1,
  });
  api.ListSnapshots.mockResolvedValue([]);
  api.ListCollections.mockResolvedValue([]);
  api.ListLastCollectionRuns.mockResolvedValue({});
});

const cardText = (testid: string) => screen.getByTestId(testid).textContent ?? '';

describe('Dashboard without history', () => {
  it('says so on every card of every tab', async () => {
    render(App);
    await screen.findByText('No requests yet.');
    expect(screen.getByTestId('dashboard-meta').textContent?.trim()).toBe('Laravel · 8.83');
    expect(screen.getByText('No latency data yet.')).toBeTruthy();
    expect(screen.getByText('No requests in the last 7 days.')).toBeTruthy();
    // Three series charts and the heat map, whose peak hour is not shown.
    expect(screen.getAllByText('Not enough data yet.')).toHaveLength(4);
    expect(screen.queryByTestId('peak-hour')).toBeNull();
    expect(screen.queryByTestId('by-method')).toBeNull();
    expect(screen.getByText('No flakiness detected.')).toBeTruthy();
    const range = screen.getByTestId('dashboard-range') as HTMLSelectElement;
    expect([...range.options].map((o) => o.text)).toEqual(['Last 7 days', 'Last 14 days', 'Last 30 days']);

    await fireEvent.change(range, { target: { value: '30' } });
    await screen.findByText('No requests in the last 30 days.');
    expect(api.GetDashboardMetrics).toHaveBeenLastCalledWith('p', 30);
    expect(api.GetInsights).toHaveBeenLastCalledWith('p', 30);

    await fireEvent.click(screen.getByTestId('dashboard-tab-discovery'));
    await screen.findByText('All endpoints have been called.');
    expect(cardText('coverage-card')).toContain('0 of 1 endpoints called');
    expect(cardText('coverage-card')).toContain('1 endpoint never called.');
    expect(cardText('test-coverage-card')).toContain('1 endpoint without assertions.');
    expect(screen.getByText('No stale endpoints in last 30 days.')).toBeTruthy();

    await fireEvent.click(screen.getByTestId('dashboard-tab-activity'));
    await screen.findByText('No snapshots yet. Run Sync to capture one.');
    expect(screen.getByText('No requests run yet.')).toBeTruthy();
    expect(screen.getByText('No failures recently. Nice.')).toBeTruthy();
    expect(await screen.findByText('No collection runs yet.')).toBeTruthy();
  });

  it('shows why the overview is missing when the backend refuses it', async () => {
    api.GetDashboardMetrics.mockRejectedValue(new Error('open storage: disk I/O error'));
    render(App);
    const alert = await screen.findByTestId('dashboard-error');
    expect(alert.textContent).toBe('open storage: disk I/O error');
    expect(within(screen.getByTestId('dashboard')).queryByText('No requests yet.')).toBeNull();
  });
});
