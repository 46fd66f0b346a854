// The dashboard's backend answers, cached per project (and per range of days
// where the answer depends on it), with the chosen tab and range. Loads that
// fail keep the last answer and record the error text for the page to show.

import {
  GetDashboardMetrics,
  GetDiscovery,
  GetInsights,
  ListCollections,
  ListLastCollectionRuns,
  ListSnapshots,
} from '$lib/api/client';
import type { DashboardMetrics, DiscoveryDTO, InsightsDTO, SnapshotSummary } from '$lib/api/types';
import { errorText } from '$lib/stores/errors';
import { ProjectCache } from '$lib/stores/project-cache.svelte';
import { recentRuns, type RecentRun } from './figures';

export type DashboardTab = 'overview' | 'discovery' | 'activity';

/** The ranges of days the Overview offers; the first is the initial one. */
export const kRanges = [7, 14, 30] as const;
export type Range = (typeof kRanges)[number];

/** Days without a call after which the Discovery tab calls an endpoint stale. */
export const kStaleDays = 30;

/**
 * Snapshots read for the Latest snapshot card: the newest and the one before
 * it, which the backend needs to count the newest one's changes.
 */
export const kSnapshotLimit = 2;

export interface Overview {
  metrics: DashboardMetrics | null;
  insights: InsightsDTO;
}

export interface Activity {
  latestSnapshot: SnapshotSummary | null;
  /** null when this build cannot list collections. */
  runs: RecentRun[] | null;
}

const overviewKey = (projectID: string, days: number) => `${projectID}|${days}`;

export class DashboardStore {
  tab = $state<DashboardTab>('overview');
  range = $state<Range>(kRanges[0]);

  readonly #overviews = new ProjectCache<Overview>();
  readonly #discovery = new ProjectCache<DiscoveryDTO>();
  readonly #activity = new ProjectCache<Activity>();
  /** Per section key ("overview|<project>|<days>", "discovery|<project>", "activity|<project>"): the last load's error. */
  #errors = $state.raw<Record<string, string>>({});
  // The newest load per section: an older answer arriving late is dropped.
  #generation = new Map<string, number>();

  overview(projectID: string, days: number): Overview | undefined {
    return this.#overviews.get(overviewKey(projectID, days));
  }

  discovery(projectID: string): DiscoveryDTO | undefined {
    return this.#discovery.get(projectID);
  }

  activity(projectID: string): Activity | undefined {
    return this.#activity.get(projectID);
  }

  /** The error text of the section's last load, or "" when it succeeded. */
  error(section: 'overview' | 'discovery' | 'activity', projectID: string, days?: number): string {
    const key = section === 'overview' ? `overview|${overviewKey(projectID, days ?? this.range)}` : `${section}|${projectID}`;
    return this.#errors[key] ?? '';
  }

  /** Metrics and insights for a range of days, read together. */
  loadOverview(projectID: string, days: number): Promise<void> {
    return this.#run(`overview|${overviewKey(projectID, days)}`, async () => {
      const [metrics, insights] = await Promise.all([GetDashboardMetrics(projectID, days), GetInsights(projectID, days)]);
      return () => this.#overviews.set(overviewKey(projectID, days), { metrics, insights });
    });
  }

  loadDiscovery(projectID: string): Promise<void> {
    return this.#run(`discovery|${projectID}`, async () => {
      const discovery = await GetDiscovery(projectID, kStaleDays);
      return () => this.#discovery.set(projectID, discovery);
    });
  }

  /**
   * The latest snapshot and the recent collection runs. `withCollections`
   * says whether the build can list collections; without it the runs card
   * is left out.
   */
  loadActivity(projectID: string, { withCollections }: { withCollections: boolean }): Promise<void> {
    return this.#run(`activity|${projectID}`, async () => {
      const [snapshots, runs] = await Promise.all([
        ListSnapshots(projectID, kSnapshotLimit),
        withCollections ? loadRuns(projectID) : Promise.resolve(null),
      ]);
      return () => this.#activity.set(projectID, { latestSnapshot: snapshots?.[0] ?? null, runs });
    });
  }

  drop(projectID: string): void {
    for (const days of kRanges) this.#overviews.drop(overviewKey(projectID, days));
    this.#discovery.drop(projectID);
    this.#activity.drop(projectID);
    const errors = Object.entries(this.#errors).filter(([key]) => !key.includes(`|${projectID}`));
    if (errors.length !== Object.keys(this.#errors).length) this.#errors = Object.fromEntries(errors);
  }

  // Runs a load; only the newest load of a section applies its answer or error.
  async #run(key: string, load: () => Promise<() => void>): Promise<void> {
    const generation = (this.#generation.get(key) ?? 0) + 1;
    this.#generation.set(key, generation);
    let error = '';
    let apply: (() => void) | null = null;
    try {
      apply = await load();
    } catch (err) {
      error = errorText(err);
      console.warn(`loading the dashboard (${key}) failed:`, err);
    }
    if (this.#generation.get(key) !== generation) return;
    apply?.();
    if ((this.#errors[key] ?? '') !== error) {
      const { [key]: _old, ...rest } = this.#errors;
      this.#errors = error ? { ...rest, [key]: error } : rest;
    }
  }
}

async function loadRuns(projectID: string): Promise<RecentRun[]> {
  const [collections, runs] = await Promise.all([ListCollections(projectID), ListLastCollectionRuns(projectID)]);
  const named = (Array.isArray(collections) ? collections : []).flatMap((c) => {
    const { id, name } = (c ?? {}) as { id?: unknown; name?: unknown };
    return typeof id === 'string' ? [{ id, name: typeof name === 'string' ? name : '' }] : [];
  });
  return recentRuns(named, runs ?? {});
}
