import { describe, expect, it } from 'vitest';
import type { FlakyEndpointDTO, HistoryListItem, HourlyCellDTO } from '$lib/api/types';
import {
  axisTop,
  dayLabel,
  flakyOverall,
  formatAge,
  formatDuration,
  heatGrid,
  heatLevel,
  isFailed,
  methodPercents,
  pathAndQuery,
  peakDay,
  peakHour,
  percentilePosition,
  percentileTooltip,
  percentOneDecimal,
  recentRuns,
  ringSegments,
  scanTime,
} from './figures';

describe('ringSegments', () => {
  it('keeps the non-empty buckets in bucket order as consecutive shares', () => {
    const segments = ringSegments([
      { bucket: '2xx', count: 6 },
      { bucket: '3xx', count: 0 },
      { bucket: '4xx', count: 2 },
      { bucket: '5xx', count: 0 },
      { bucket: 'err', count: 2 },
    ]);
    expect(segments).toEqual([
      { bucket: '2xx', count: 6, fraction: 0.6, start: 0 },
      { bucket: '4xx', count: 2, fraction: 0.2, start: 0.6 },
      { bucket: 'err', count: 2, fraction: 0.2, start: 0.8 },
    ]);
  });

  it('has no segments without runs', () => {
    expect(ringSegments([])).toEqual([]);
    expect(ringSegments([{ bucket: '2xx', count: 0 }])).toEqual([]);
  });
});

describe('percentOneDecimal', () => {
  it.each([
    { fraction: 0.3, text: '30.0%' },
    { fraction: 0, text: '0.0%' },
    { fraction: 1, text: '100.0%' },
    { fraction: 1 / 3, text: '33.3%' },
    { fraction: 2 / 3, text: '66.7%' },
    { fraction: 0.0004, text: '0.0%' },
    { fraction: Number.NaN, text: '0.0%' },
  ])('$fraction → $text', ({ fraction, text }) => {
    expect(percentOneDecimal(fraction)).toBe(text);
  });
});

describe('percentile positions', () => {
  // The backend's rule: floor(p × (n − 1)), never interpolated.
  it.each([
    { p: 0.5, n: 4, position: 1 },
    { p: 0.95, n: 4, position: 2 },
    { p: 0.99, n: 4, position: 2 },
    { p: 0.95, n: 10, position: 8 },
    { p: 0.99, n: 10, position: 8 },
    { p: 0.95, n: 21, position: 19 },
    { p: 0.99, n: 101, position: 99 },
    { p: 0.5, n: 1, position: 0 },
    { p: 0.5, n: 0, position: 0 },
  ])('p $p of $n values is position $position', ({ p, n, position }) => {
    expect(percentilePosition(p, n)).toBe(position);
  });

  it('states the meaning, the rule and the position in the tooltip', () => {
    const text = percentileTooltip('95% of requests faster', 0.95, 10);
    expect(text.startsWith('95% of requests faster. ')).toBe(true);
    expect(text).toContain('position ⌊0.95 × (n − 1)⌋');
    expect(text).toContain('counted from 0');
    expect(text).toContain('n = 10, position 8');
    expect(percentileTooltip('Median — half of requests faster', 0.5, 0)).not.toContain('n = 0');
  });
});

describe('heat map', () => {
  it.each([
    { count: 0, level: 0 },
    { count: 1, level: 1 },
    { count: 24, level: 1 },
    { count: 25, level: 2 },
    { count: 49, level: 2 },
    { count: 50, level: 3 },
    { count: 74, level: 3 },
    { count: 75, level: 4 },
    { count: 100, level: 4 },
  ])('a cell of $count against a busiest cell of 100 has level $level', ({ count, level }) => {
    expect(heatLevel(count, 100)).toBe(level);
  });

  const cell = (day: number, hour: number, count: number): HourlyCellDTO => ({ day, hour, count });

  it('finds the peak hour over all days and the peak day, earliest on a tie', () => {
    // Hours 9 and 14 both total 5; Monday and Wednesday both total 5.
    const grid = heatGrid([cell(1, 14, 3), cell(3, 14, 2), cell(3, 9, 3), cell(1, 9, 2), cell(0, 20, 1)]);
    expect(peakHour(grid)).toEqual({ index: 9, label: '09:00', count: 5 });
    expect(peakDay(grid)).toEqual({ index: 1, label: 'Mon', count: 5 });
  });

  it('finds Sunday and midnight on a full tie', () => {
    const grid = heatGrid([cell(0, 0, 1), cell(6, 23, 1)]);
    expect(peakHour(grid)?.label).toBe('00:00');
    expect(peakDay(grid)?.label).toBe('Sun');
  });

  it('has no peak on an empty grid, and ignores cells outside it', () => {
    const grid = heatGrid([cell(7, 0, 4), cell(0, 24, 4), cell(-1, 3, 4)]);
    expect(grid.flat().every((n) => n === 0)).toBe(true);
    expect(peakHour(grid)).toBeNull();
    expect(peakDay(grid)).toBeNull();
  });
});

describe('methodPercents', () => {
  it('lists the five methods in order, as whole percents, 0 where not reported', () => {
    const shares = [
      { method: 'POST', count: 1, percent: 1 / 6 },
      { method: 'GET', count: 4, percent: 4 / 6 },
      { method: 'get', count: 1, percent: 1 / 6 },
    ];
    expect(methodPercents(shares)).toEqual([
      { method: 'GET', percent: 67 },
      { method: 'POST', percent: 17 },
      { method: 'PUT', percent: 0 },
      { method: 'PATCH', percent: 0 },
      { method: 'DELETE', percent: 0 },
    ]);
  });

  it('is empty when all five are 0', () => {
    expect(methodPercents(null)).toEqual([]);
    expect(methodPercents([{ method: 'OPTIONS', count: 3, percent: 1 }])).toEqual([]);
    // Rounds to 0 as well.
    expect(methodPercents([{ method: 'GET', count: 1, percent: 0.004 }])).toEqual([]);
  });
});

describe('flakyOverall', () => {
  const flaky = (successes: number, failures: number): FlakyEndpointDTO => ({
    endpointID: 'p#0',
    method: 'GET',
    path: '/',
    total: successes + failures,
    successes,
    failures,
    flakeScore: 0,
  });

  it.each([
    { name: 'no endpoints', list: [], runs: 0, passPercent: 0 },
    { name: 'one half-failing endpoint', list: [flaky(2, 2)], runs: 4, passPercent: 50 },
    { name: 'pooled over endpoints', list: [flaky(2, 1), flaky(3, 1), flaky(1, 1)], runs: 9, passPercent: 67 },
  ])('$name', ({ list, runs, passPercent }) => {
    expect(flakyOverall(list)).toEqual({ runs, passPercent });
  });
});

describe('formatAge', () => {
  const now = Date.parse('2026-12-16T12:00:00Z');
  it.each([
    { at: '2026-12-16T12:00:00Z', age: '0s' },
    { at: '2026-12-16T11:59:01Z', age: '59s' },
    { at: '2026-12-16T11:59:00Z', age: '1m' },
    { at: '2026-12-16T11:00:01Z', age: '59m' },
    { at: '2026-12-16T11:00:00Z', age: '1h' },
    { at: '2026-12-15T12:00:01Z', age: '23h' },
    { at: '2026-12-15T12:00:00Z', age: '1d' },
    { at: '2026-11-16T12:00:00Z', age: '30d' },
    // A clock that runs behind the backend's never shows a negative age.
    { at: '2026-12-16T12:00:05Z', age: '0s' },
    { at: '2026-12-16T13:00:00+02:00', age: '1h' },
    { at: 'garbage', age: '' },
  ])('$at → $age', ({ at, age }) => {
    expect(formatAge(at, now)).toBe(age);
  });
});

describe('pathAndQuery', () => {
  it.each([
    { url: 'http://127.0.0.1:8000/api/users?page=2', path: '/api/users?page=2' },
    { url: 'https://shop.test', path: '/' },
    { url: 'https://shop.test?x=1', path: '/?x=1' },
    { url: '{{base}}/api/users', path: '{{base}}/api/users' },
    { url: 'http://{{host}}/api/orders/7', path: '/api/orders/7' },
    { url: '', path: '' },
  ])('$url → $path', ({ url, path }) => {
    expect(pathAndQuery(url)).toBe(path);
  });
});

describe('isFailed', () => {
  const entry = (responseStatus: number, error?: string): HistoryListItem => ({
    id: 'h',
    method: 'GET',
    url: '',
    responseStatus,
    durationMs: 1,
    sizeBytes: 0,
    createdAt: '',
    ...(error ? { error } : {}),
  });
  it.each([
    { status: 200, error: undefined, failed: false },
    { status: 399, error: undefined, failed: false },
    { status: 400, error: undefined, failed: true },
    { status: 503, error: undefined, failed: true },
    { status: 0, error: 'connection refused', failed: true },
  ])('status $status, error $error → $failed', ({ status, error, failed }) => {
    expect(isFailed(entry(status, error))).toBe(failed);
  });
});

describe('recentRuns', () => {
  const run = (collectionID: string, startedAt: number, passCount = 1, failCount = 0, skipCount = 0) => ({
    collectionID,
    startedAt,
    durationMs: 10,
    passCount,
    failCount,
    skipCount,
    items: [],
  });

  it('keeps collections with a run, newest start first, at most five, with passed of total', () => {
    const collections = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((id) => ({ id, name: 'C ' + id }));
    const runs = {
      a: run('a', 100, 2, 1, 1),
      b: run('b', 700),
      c: run('c', 300),
      e: run('e', 500),
      f: run('f', 200),
      g: run('g', 600),
      gone: run('gone', 900),
    };
    const recent = recentRuns(collections, runs);
    expect(recent.map((r) => r.collectionID)).toEqual(['b', 'g', 'e', 'c', 'f']);
    expect(recentRuns(collections, runs, 10).at(-1)).toMatchObject({ name: 'C a', passed: 2, total: 4 });
  });
});

describe('axisTop', () => {
  it.each([
    { max: 0, top: 2 },
    { max: 1, top: 2 },
    { max: 3, top: 4 },
    { max: 7, top: 8 },
    { max: 10, top: 10 },
    { max: 11, top: 20 },
    { max: 250, top: 400 },
    { max: 1234, top: 2000 },
    { max: Number.NaN, top: 2 },
  ])('$max → $top', ({ max, top }) => {
    expect(axisTop(max)).toBe(top);
  });
});

describe('time and duration texts', () => {
  // Local times, built from local parts so the test holds in any time zone.
  const now = new Date(2026, 11, 16, 15, 0);
  it.each([
    { name: 'just after midnight today', at: new Date(2026, 11, 16, 0, 5), text: 'Today · 00:05' },
    { name: 'this afternoon', at: new Date(2026, 11, 16, 14, 30), text: 'Today · 14:30' },
    { name: 'another day', at: new Date(2026, 11, 3, 9, 7), text: 'Dec 3, 09:07' },
  ])('scan time $name', ({ at, text }) => {
    expect(scanTime(at.toISOString(), now)).toBe(text);
  });

  it('labels UTC day keys and durations', () => {
    expect(dayLabel('2026-12-16')).toBe('Dec 16');
    expect(dayLabel('not a day')).toBe('not a day');
    expect(scanTime('garbage', now)).toBe('');
    expect([0, 840, 999.6, 1234, 12_345].map(formatDuration)).toEqual(['0 ms', '840 ms', '1.0 s', '1.2 s', '12 s']);
  });
});
