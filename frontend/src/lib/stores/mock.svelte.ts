// The mock server's state and, per project, whether requests go to it
// instead of the project's base URL ("norvale:mock").

import { MockServerStatus, StartMockServer, StopMockServer } from '$lib/api/client';
import type { MockStatusDTO } from '$lib/api/types';
import { isBoolean, readJSON, recordOf, writeJSON } from './persist';

export const kMockStorageKey = 'norvale:mock';

export class MockStore {
  status = $state.raw<MockStatusDTO | null>(null);
  /** Per project: send requests to the mock server. */
  routing = $state.raw<Record<string, boolean>>({});

  constructor() {
    this.routing = recordOf(readJSON(kMockStorageKey), isBoolean);
  }

  get running(): boolean {
    return this.status?.running ?? false;
  }

  async refresh(): Promise<void> {
    try {
      this.status = await MockServerStatus();
    } catch (err) {
      console.warn('reading the mock server status failed:', err);
    }
  }

  /** Rejects with the backend's message. */
  async start(projectID: string, port: number): Promise<void> {
    this.status = await StartMockServer(projectID, port);
  }

  async stop(): Promise<void> {
    await StopMockServer();
    this.status = this.status ? { ...this.status, running: false } : null;
  }

  setRouting(projectID: string, on: boolean): void {
    this.routing = { ...this.routing, [projectID]: on };
    writeJSON(kMockStorageKey, this.routing);
  }

  drop(projectID: string): void {
    if (!(projectID in this.routing)) return;
    const { [projectID]: _dropped, ...rest } = this.routing;
    this.routing = rest;
    writeJSON(kMockStorageKey, this.routing);
  }
}
