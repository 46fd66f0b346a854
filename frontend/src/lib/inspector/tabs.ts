// Titles of inspector tabs and what closing one does to the active tab.

import type { Endpoint } from '$lib/api/types';
import type { InspectorTab } from '$lib/stores/ui.svelte';

/**
 * The route name's last "." piece, else the handler's method, else the last
 * path segment without "{", else the one before it, else the path.
 */
export function tabTitle(endpoint: Pick<Endpoint, 'name' | 'handler' | 'path'>): string {
  if (endpoint.name) {
    const pieces = endpoint.name.split('.').filter((p) => p !== '');
    if (pieces.length > 0) return pieces[pieces.length - 1];
  }
  if (endpoint.handler?.includes('@')) {
    const method = endpoint.handler.slice(endpoint.handler.lastIndexOf('@') + 1);
    if (method) return method;
  }
  const segments = endpoint.path.split('/').filter((s) => s !== '');
  for (let i = segments.length - 1; i >= 0; i--) {
    if (!segments[i].includes('{')) return segments[i];
  }
  return segments.length >= 2 ? segments[segments.length - 2] : endpoint.path;
}

/**
 * The tabs left after closing `closingId`, and the tab active afterwards:
 * for the active tab the one that moves into its place, else the one
 * before it, else none; closing another tab leaves the active one.
 */
export function closeTab(
  tabs: readonly InspectorTab[],
  activeId: string,
  closingId: string,
): { tabs: InspectorTab[]; activeId: string } {
  const index = tabs.findIndex((t) => t.id === closingId);
  if (index < 0) return { tabs: [...tabs], activeId };
  const rest = tabs.filter((t) => t.id !== closingId);
  if (closingId !== activeId) return { tabs: rest, activeId };
  const next = rest[index] ?? rest[index - 1];
  return { tabs: rest, activeId: next?.id ?? '' };
}
