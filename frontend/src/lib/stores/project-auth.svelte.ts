// The legacy login record of each project (one token per project, captured
// from its login endpoint or pasted by hand).

import { ClearProjectAuth, GetProjectAuth, SetProjectAuthManual } from '$lib/api/client';
import type { ProjectAuthState } from '$lib/api/types';
import { ProjectCache } from './project-cache.svelte';

export class ProjectAuthStore {
  readonly #states = new ProjectCache<ProjectAuthState | null>();

  /** The record, or null when the project has none (or it was not read yet). */
  get(projectID: string): ProjectAuthState | null {
    return this.#states.get(projectID) ?? null;
  }

  /** Reads the record again; a failure is only logged. */
  async load(projectID: string): Promise<void> {
    try {
      this.#states.set(projectID, await GetProjectAuth(projectID));
    } catch (err) {
      console.warn(`loading the login of ${projectID} failed:`, err);
    }
  }

  /** Stores a pasted bearer token; rejects with the backend's message. */
  async setManual(projectID: string, token: string): Promise<void> {
    await SetProjectAuthManual({ projectID, scheme: 'bearer', token });
    await this.load(projectID);
  }

  async clear(projectID: string): Promise<void> {
    await ClearProjectAuth(projectID);
    this.#states.set(projectID, null);
  }

  drop(projectID: string): void {
    this.#states.drop(projectID);
  }
}
