// Which backend operations this build has. Controls whose operation another
// part of the backend has not brought yet are hidden rather than offered to
// fail.

import { ListOperations } from '$lib/api/client';
import type { GatedOperation } from '$lib/api/operations';

export class OperationsStore {
  /** null until the table has been read. */
  names = $state.raw<ReadonlySet<string> | null>(null);
  #loading: Promise<void> | null = null;

  /** Reads the table once; a failure leaves every gated operation absent. */
  load(): Promise<void> {
    this.#loading ??= (async () => ListOperations())().then(
      (names) => {
        this.names = new Set(Array.isArray(names) ? names : []);
      },
      (err) => {
        console.warn('reading the operation table failed:', err);
        this.names = new Set();
      },
    );
    return this.#loading;
  }

  /** Whether the operation exists; false while the table is being read. */
  has(op: GatedOperation): boolean {
    return this.names?.has(op) ?? false;
  }

  async hasSoon(op: GatedOperation): Promise<boolean> {
    await this.load();
    return this.has(op);
  }
}
