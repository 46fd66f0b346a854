// What the command palette offers for a query.

import type { Endpoint } from '$lib/api/types';
import type { Page } from '$lib/pages';

export const kPaletteEndpointLimit = 50;
export const kPaletteDefaultEndpoints = 3;

/**
 * Without a query the first few endpoints; otherwise up to 50 whose method,
 * a space and path contain the query, ignoring case.
 */
export function paletteEndpoints(endpoints: readonly Endpoint[], query: string): Endpoint[] {
  const q = query.trim().toLowerCase();
  if (!q) return endpoints.slice(0, kPaletteDefaultEndpoints);
  const out: Endpoint[] = [];
  for (const e of endpoints) {
    if (`${e.method} ${e.path}`.toLowerCase().includes(q)) {
      out.push(e);
      if (out.length === kPaletteEndpointLimit) break;
    }
  }
  return out;
}

/** The pages the palette lists, with the key pressed with Command to reach each. */
export const kPaletteNavigation: ReadonlyArray<{ page: Page; label: string; key: string }> = [
  { page: 'dashboard', label: 'Dashboard', key: '1' },
  { page: 'inspector', label: 'API Inspector', key: '2' },
  { page: 'collections', label: 'Collections', key: '3' },
  { page: 'scratch', label: 'Scratch', key: '4' },
  { page: 'changelog', label: 'Snapshots', key: '5' },
  { page: 'settings', label: 'Settings', key: ',' },
];

/** Whether a command's label matches the query, ignoring case. */
export function labelMatches(label: string, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === '' || label.toLowerCase().includes(q);
}
