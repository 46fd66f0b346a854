// Each project's endpoints and where their loading stands. The last list of
// every project is kept under "norvale:endpoints", so a restart shows the
// routes at once while the backend is asked again.

import { ListEndpoints, ScanWorkspace } from '$lib/api/client';
import type { Endpoint } from '$lib/api/types';
import { errorText, scanErrorCode, type ScanErrorCode } from './errors';
import { isRecord, readVersioned, recordOf, writeVersioned } from './persist';
import { ProjectCache } from './project-cache.svelte';

export const kEndpointsStorageKey = 'norvale:endpoints';
export const kEndpointsStorageVersion = 1;

export type LoadStatus = 'idle' | 'loading' | 'scanning' | 'ready' | 'empty' | 'error';

export interface LoadState {
  status: LoadStatus;
  /** Set with the error status: the backend's message and its code. */
  error?: { message: string; code: ScanErrorCode | null };
}

const kIdle: LoadState = { status: 'idle' };

const isEndpoint = (v: unknown): v is Endpoint =>
  isRecord(v) && typeof v.id === 'string' && typeof v.method === 'string' && typeof v.path === 'string';
const isEndpointList = (v: unknown): v is Endpoint[] => Array.isArray(v) && v.every(isEndpoint);

export interface EndpointsStoreOptions {
  /** Called after a scan succeeded: the project record changed (last scan, auth routes). */
  onScanned?: (projectID: string) => void;
}

export class EndpointsStore {
  readonly #lists = new ProjectCache<Endpoint[]>();
  readonly #states = new ProjectCache<LoadState>();
  readonly #running = new Map<string, Promise<void>>();
  readonly #onScanned: (projectID: string) => void;

  constructor({ onScanned = () => {} }: EndpointsStoreOptions = {}) {
    this.#onScanned = onScanned;
    const stored = readVersioned(kEndpointsStorageKey, kEndpointsStorageVersion);
    for (const [projectID, list] of Object.entries(recordOf(stored?.projects, isEndpointList))) {
      this.#lists.set(projectID, list);
      if (list.length > 0) this.#states.set(projectID, { status: 'ready' });
    }
  }

  /** The project's last known endpoints; [] before the first load. */
  list(projectID: string): Endpoint[] {
    return this.#lists.get(projectID) ?? [];
  }

  state(projectID: string): LoadState {
    return this.#states.get(projectID) ?? kIdle;
  }

  /** Whether a scan of the project is running. */
  scanning(projectID: string): boolean {
    return this.state(projectID).status === 'scanning';
  }

  /**
   * Reads the stored endpoints. An empty list, or one in which no endpoint
   * carries an auth role (a scan from before roles existed), asks for a scan
   * instead. A load already running for the project is joined.
   */
  load(projectID: string): Promise<void> {
    return this.once(projectID, async () => {
      this.#states.set(projectID, { status: 'loading' });
      let list: Endpoint[];
      try {
        list = await ListEndpoints(projectID);
      } catch (err) {
        this.fail(projectID, err);
        return;
      }
      if (list.length === 0 || !list.some((e) => e.authRole)) {
        await this.runScan(projectID);
        return;
      }
      this.finish(projectID, list);
    });
  }

  /** Scans the project again (the Sync button); joins a load or scan already running. */
  scan(projectID: string): Promise<void> {
    return this.once(projectID, () => this.runScan(projectID));
  }

  /** Scans (or joins the load or scan running) and answers the list; null when it failed. */
  async scanned(projectID: string): Promise<Endpoint[] | null> {
    await this.scan(projectID);
    return this.state(projectID).status === 'error' ? null : this.list(projectID);
  }

  drop(projectID: string): void {
    this.#lists.drop(projectID);
    this.#states.drop(projectID);
    this.save();
  }

  private async runScan(projectID: string): Promise<void> {
    this.#states.set(projectID, { status: 'scanning' });
    let list: Endpoint[];
    try {
      list = await ScanWorkspace(projectID);
    } catch (err) {
      this.fail(projectID, err);
      return;
    }
    this.finish(projectID, list);
    this.#onScanned(projectID);
  }

  private once(projectID: string, work: () => Promise<void>): Promise<void> {
    const running = this.#running.get(projectID);
    if (running) return running;
    const promise = work().finally(() => this.#running.delete(projectID));
    this.#running.set(projectID, promise);
    return promise;
  }

  private finish(projectID: string, list: Endpoint[]): void {
    this.#lists.set(projectID, list);
    this.#states.set(projectID, { status: list.length > 0 ? 'ready' : 'empty' });
    this.save();
  }

  private fail(projectID: string, err: unknown): void {
    const message = errorText(err);
    this.#states.set(projectID, { status: 'error', error: { message, code: scanErrorCode(message) } });
  }

  private save(): void {
    writeVersioned(kEndpointsStorageKey, kEndpointsStorageVersion, { projects: this.#lists.entries() });
  }
}
