// Backend results kept per project ID. Values are replaced whole, never
// mutated in place, so the map is shallowly reactive only: large endpoint
// lists are not wrapped in deep proxies.

export class ProjectCache<T> {
  #entries = $state.raw<Record<string, T>>({});

  get(projectID: string): T | undefined {
    return this.#entries[projectID];
  }

  has(projectID: string): boolean {
    return projectID in this.#entries;
  }

  set(projectID: string, value: T): void {
    this.#entries = { ...this.#entries, [projectID]: value };
  }

  drop(projectID: string): void {
    if (!(projectID in this.#entries)) return;
    const { [projectID]: _dropped, ...rest } = this.#entries;
    this.#entries = rest;
  }

  /** A copy of every entry, for persisting. */
  entries(): Record<string, T> {
    return { ...this.#entries };
  }
}
