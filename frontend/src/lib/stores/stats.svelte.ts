// Each project's statistics cards, shown in the footer.

import { GetProjectStatsReport } from '$lib/api/client';
import type { StatCard } from '$lib/api/types';
import { ProjectCache } from './project-cache.svelte';

export class StatsStore {
  readonly #cards = new ProjectCache<StatCard[]>();

  cards(projectID: string): StatCard[] {
    return this.#cards.get(projectID) ?? [];
  }

  async load(projectID: string): Promise<void> {
    try {
      const report = await GetProjectStatsReport(projectID);
      this.#cards.set(projectID, report?.cards ?? []);
    } catch (err) {
      console.warn(`loading the statistics of ${projectID} failed:`, err);
    }
  }

  drop(projectID: string): void {
    this.#cards.drop(projectID);
  }
}
