// What the inspector reads per project besides endpoints: environments,
// captured values and the request history. Each caches the last answer per
// project and is read again after writes.

import {
  ClearCapturedValues,
  ClearHistory,
  DeleteEnvironment,
  ListCapturedValues,
  ListEnvironments,
  ListHistory,
  SaveEnvironment,
  SetActiveEnvironment,
} from '$lib/api/client';
import type { CapturedValueDTO, EnvironmentDTO, HistoryListItem } from '$lib/api/types';
import { ProjectCache } from './project-cache.svelte';

/** How many history entries the inspector lists. */
export const kHistoryLimit = 100;

export class EnvironmentsStore {
  readonly #lists = new ProjectCache<EnvironmentDTO[]>();

  list(projectID: string): EnvironmentDTO[] {
    return this.#lists.get(projectID) ?? [];
  }

  async load(projectID: string): Promise<void> {
    try {
      this.#lists.set(projectID, await ListEnvironments(projectID));
    } catch (err) {
      console.warn(`loading the environments of ${projectID} failed:`, err);
    }
  }

  /** Rejects with the backend's message. */
  async save(input: { id: string; projectID: string; name: string; vars: Record<string, string>; sortOrder: number }): Promise<EnvironmentDTO> {
    const saved = await SaveEnvironment(input);
    await this.load(input.projectID);
    return saved;
  }

  async remove(projectID: string, environmentID: string): Promise<void> {
    await DeleteEnvironment(environmentID);
    await this.load(projectID);
  }

  async activate(projectID: string, environmentID: string): Promise<void> {
    await SetActiveEnvironment(projectID, environmentID);
  }

  drop(projectID: string): void {
    this.#lists.drop(projectID);
  }
}

export class CapturedValuesStore {
  readonly #lists = new ProjectCache<CapturedValueDTO[]>();

  list(projectID: string): CapturedValueDTO[] {
    return this.#lists.get(projectID) ?? [];
  }

  async load(projectID: string): Promise<void> {
    try {
      this.#lists.set(projectID, await ListCapturedValues(projectID));
    } catch (err) {
      console.warn(`loading the captured values of ${projectID} failed:`, err);
    }
  }

  async clear(projectID: string): Promise<void> {
    await ClearCapturedValues(projectID);
    this.#lists.set(projectID, []);
  }

  drop(projectID: string): void {
    this.#lists.drop(projectID);
  }
}

export class HistoryStore {
  readonly #lists = new ProjectCache<HistoryListItem[]>();

  list(projectID: string): HistoryListItem[] {
    return this.#lists.get(projectID) ?? [];
  }

  async load(projectID: string): Promise<void> {
    try {
      this.#lists.set(projectID, await ListHistory(projectID, kHistoryLimit));
    } catch (err) {
      console.warn(`loading the history of ${projectID} failed:`, err);
    }
  }

  async clear(projectID: string): Promise<void> {
    await ClearHistory(projectID);
    this.#lists.set(projectID, []);
  }

  drop(projectID: string): void {
    this.#lists.drop(projectID);
  }
}

/** The variables editors see: the active environment's, overlaid by the captured values. */
export function visibleVariables(
  environment: EnvironmentDTO | null | undefined,
  captured: readonly CapturedValueDTO[],
): Record<string, string> {
  const vars: Record<string, string> = { ...(environment?.vars ?? {}) };
  for (const value of captured) vars[value.name] = value.value;
  return vars;
}
