// What the dashboard's cards compute from the backend's answers: pure
// functions, so every rounding and tie rule can be tested without a page.

import type {
  CollectionRunSummary,
  FlakyEndpointDTO,
  HistoryListItem,
  HourlyCellDTO,
  MethodShareDTO,
  StatusBucketDTO,
} from '$lib/api/types';

/** The status classes in ring and legend order. */
export const kBuckets = ['2xx', '3xx', '4xx', '5xx', 'err'] as const;

export interface RingSegment {
  bucket: string;
  count: number;
  /** Share of the total, 0 to 1. */
  fraction: number;
  /** Sum of the fractions before this segment, 0 to 1. */
  start: number;
}

/** The non-empty status buckets as consecutive shares of the whole ring, in bucket order. */
export function ringSegments(buckets: readonly StatusBucketDTO[]): RingSegment[] {
  const counts = kBuckets.map((bucket) => ({
    bucket,
    count: buckets.filter((b) => b.bucket === bucket).reduce((sum, b) => sum + b.count, 0),
  }));
  const total = counts.reduce((sum, c) => sum + c.count, 0);
  if (total <= 0) return [];
  const segments: RingSegment[] = [];
  let start = 0;
  for (const { bucket, count } of counts) {
    if (count <= 0) continue;
    segments.push({ bucket, count, fraction: count / total, start });
    start += count / total;
  }
  return segments;
}

/** A fraction as a percentage with one decimal: 0.3 → "30.0%". */
export function percentOneDecimal(fraction: number): string {
  const value = Number.isFinite(fraction) ? fraction * 100 : 0;
  return `${value.toFixed(1)}%`;
}

/** A fraction as a whole percentage number: 0.666 → 67. */
export function wholePercent(fraction: number): number {
  return Number.isFinite(fraction) ? Math.round(fraction * 100) : 0;
}

/** The percentiles the Latency card shows, with the backend's fractions. */
export const kPercentiles = [
  { key: 'p50', p: 0.5, meaning: 'Median — half of requests faster' },
  { key: 'p95', p: 0.95, meaning: '95% of requests faster' },
  { key: 'p99', p: 0.99, meaning: '99% of requests faster (worst-case tail)' },
] as const;

/**
 * The 0-based position of percentile `p` among `n` sorted durations, computed
 * as the backend does (nearest rank below, never interpolated).
 */
export function percentilePosition(p: number, n: number): number {
  return n > 0 ? Math.floor(p * (n - 1)) : 0;
}

/** The tooltip of a percentile: what it means, then which value it is. */
export function percentileTooltip(meaning: string, p: number, n: number): string {
  const rule = `It is the value at position ⌊${p} × (n − 1)⌋ of the durations of the n answered requests, sorted from fastest and counted from 0`;
  return n > 0
    ? `${meaning}. ${rule} (here n = ${n}, position ${percentilePosition(p, n)}).`
    : `${meaning}. ${rule}.`;
}

/**
 * Shading level of a heat-map cell by its share of the busiest cell:
 * 0 for an empty cell, then under 25 %, under 50 %, under 75 %, and the rest.
 */
export function heatLevel(count: number, max: number): 0 | 1 | 2 | 3 | 4 {
  if (count <= 0 || max <= 0) return 0;
  const share = count / max;
  if (share < 0.25) return 1;
  if (share < 0.5) return 2;
  if (share < 0.75) return 3;
  return 4;
}

export const kWeekdays = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;

/** The 7 × 24 counts (weekday from Sunday, then hour), zeros where the answer has no cell. */
export function heatGrid(cells: readonly HourlyCellDTO[]): number[][] {
  const grid = Array.from({ length: 7 }, () => new Array<number>(24).fill(0));
  for (const cell of cells) {
    if (cell.day >= 0 && cell.day < 7 && cell.hour >= 0 && cell.hour < 24) grid[cell.day][cell.hour] += cell.count;
  }
  return grid;
}

export interface Peak {
  /** The hour (0–23) or weekday (0 = Sunday). */
  index: number;
  label: string;
  count: number;
}

// The first index holding the largest total; null when every total is 0.
function firstMax(totals: readonly number[]): number | null {
  let best = -1;
  for (let i = 0; i < totals.length; i++) if (totals[i] > 0 && (best < 0 || totals[i] > totals[best])) best = i;
  return best < 0 ? null : best;
}

/** The hour with the most requests over all days, the earliest on a tie: "09:00". */
export function peakHour(grid: readonly number[][]): Peak | null {
  const totals = Array.from({ length: 24 }, (_, hour) => grid.reduce((sum, row) => sum + (row[hour] ?? 0), 0));
  const hour = firstMax(totals);
  return hour === null ? null : { index: hour, label: `${String(hour).padStart(2, '0')}:00`, count: totals[hour] };
}

/** The weekday with the most requests, the earliest from Sunday on a tie. */
export function peakDay(grid: readonly number[][]): Peak | null {
  const totals = grid.map((row) => row.reduce((sum, n) => sum + n, 0));
  const day = firstMax(totals);
  return day === null ? null : { index: day, label: kWeekdays[day], count: totals[day] };
}

export const kShownMethods = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'] as const;

/**
 * The whole-percent share of each of the five common methods, in that order
 * (0 when the backend reports none); empty when all five are 0.
 */
export function methodPercents(shares: readonly MethodShareDTO[] | null): { method: string; percent: number }[] {
  const rows = kShownMethods.map((method) => ({
    method,
    percent: wholePercent(shares?.find((s) => s.method === method)?.percent ?? 0),
  }));
  return rows.some((r) => r.percent > 0) ? rows : [];
}

/** Runs and pass share over every reported flaky endpoint. */
export function flakyOverall(list: readonly FlakyEndpointDTO[]): { runs: number; passPercent: number } {
  const passes = list.reduce((sum, e) => sum + e.successes, 0);
  const runs = passes + list.reduce((sum, e) => sum + e.failures, 0);
  return { runs, passPercent: runs > 0 ? wholePercent(passes / runs) : 0 };
}

/** The age of a time as the activity lists show it: "12s", "5m", "3h", "2d". */
export function formatAge(iso: string, now: number = Date.now()): string {
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return '';
  const seconds = Math.max(0, Math.floor((now - then) / 1000));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

/** A duration in milliseconds: "840 ms", "1.2 s". */
export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return '';
  if (Math.round(ms) < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(ms < 10_000 ? 1 : 0)} s`;
}

/**
 * Path and query of a history URL, by the rule the metrics use: after the
 * first "//" that has something behind it, from the next "/" on ("/" when
 * there is none); a URL without "//" is its own path. Works for URLs that
 * still hold "{{variables}}", which a URL parser would refuse.
 */
export function pathAndQuery(url: string): string {
  const slashes = url.search(/\/\/./);
  if (slashes < 0) return url;
  const next = url.indexOf('/', slashes + 2);
  if (next >= 0) return url.slice(next);
  // A query or fragment straight after the host still belongs to the path.
  const rest = url.slice(slashes + 2).search(/[?#]/);
  return rest < 0 ? '/' : '/' + url.slice(slashes + 2 + rest);
}

/** A request failed when it has an error or a status of 400 or more. */
export function isFailed(entry: HistoryListItem): boolean {
  return Boolean(entry.error) || entry.responseStatus >= 400;
}

/** "1 endpoint" / "3 endpoints". */
export function endpointCount(n: number): string {
  return `${n} ${n === 1 ? 'endpoint' : 'endpoints'}`;
}

export interface RecentRun {
  collectionID: string;
  name: string;
  startedAt: number;
  durationMs: number;
  passed: number;
  total: number;
}

/**
 * Up to `limit` collections with a stored run, newest start first. Runs of
 * collections that no longer exist are left out.
 */
export function recentRuns(
  collections: readonly { id: string; name: string }[],
  runs: Readonly<Record<string, CollectionRunSummary>>,
  limit = 5,
): RecentRun[] {
  const out: RecentRun[] = [];
  for (const collection of collections) {
    const run = runs[collection.id];
    if (!run) continue;
    out.push({
      collectionID: collection.id,
      name: collection.name,
      startedAt: run.startedAt,
      durationMs: run.durationMs,
      passed: run.passCount,
      total: run.passCount + run.failCount + run.skipCount,
    });
  }
  return out.sort((a, b) => b.startedAt - a.startedAt).slice(0, limit);
}

/** A scan time: "Today · 14:05" for today, else "Dec 3, 14:05" (local time). */
export function scanTime(iso: string, now: Date = new Date()): string {
  const then = new Date(iso);
  if (Number.isNaN(then.getTime())) return '';
  // hourCycle rather than hour12: false, which some engines render as "24:05" after midnight.
  const hhmm = then.toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  if (then.toDateString() === now.toDateString()) return `Today · ${hhmm}`;
  return `${then.toLocaleDateString('en-US', { month: 'short', day: 'numeric' })}, ${hhmm}`;
}

/** A UTC day key ("2026-12-16") as a short axis label ("Dec 16"). */
export function dayLabel(day: string): string {
  const date = new Date(`${day}T00:00:00Z`);
  if (Number.isNaN(date.getTime())) return day;
  return date.toLocaleDateString('en-US', { month: 'short', day: 'numeric', timeZone: 'UTC' });
}

/**
 * The top of a chart's value axis: the smallest of 2, 4, 6, 8 or 10 times a
 * power of ten that reaches `max`, so that the axis' half mark is a round
 * number too. At least 2 (counts of 0 or 1 still get a readable axis).
 */
export function axisTop(max: number): number {
  if (!Number.isFinite(max) || max <= 2) return 2;
  const power = 10 ** Math.floor(Math.log10(max));
  const step = [1, 2, 4, 6, 8, 10].find((s) => s * power >= max) ?? 10;
  return step * power;
}
