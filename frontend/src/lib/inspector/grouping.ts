// How the endpoint list is grouped, sorted and filtered. Pure functions over
// the endpoint records, so the list component only renders.

import type { Endpoint } from '$lib/api/types';

/** One row of the endpoint list. */
export interface ListItem {
  /** The endpoint's ID, or method, ":" and path when it has none. */
  tag: string;
  endpoint: Endpoint;
  method: string;
  /** The route name, else the last path segment. */
  name: string;
  path: string;
  handler: string;
  middleware: string[];
  /** null: unknown (the endpoint has no middleware). */
  authRequired: boolean | null;
}

export interface Group {
  name: string;
  items: ListItem[];
  pinned: boolean;
}

export const kPinnedGroup = 'Pinned';

const kNoiseWords = new Set(['api', 'v1', 'v2', 'v3', 'v4', 'web', 'admin', 'http', 'controllers', 'app']);
const kActionWords = new Set([
  'index', 'show', 'store', 'update', 'destroy', 'create', 'edit', 'list', 'get', 'save', 'delete',
]);
const kVerbWords = new Set([
  'get', 'list', 'find', 'fetch', 'show', 'index', 'store', 'create', 'update', 'destroy', 'delete',
  'remove', 'put', 'patch', 'post',
]);
const kAuthWords = ['auth', 'sanctum', 'passport', 'jwt', 'guard'];
const kMethodOrder = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS', 'HEAD'];

/** Splits camel case, runs of capitals, blanks, "-" and "_" into words. */
export function splitWords(text: string): string[] {
  return text
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .split(/[\s\-_]+/)
    .filter((w) => w !== '');
}

/** "listUserPosts" → "User Posts"; a leading verb goes when more words follow. */
export function humanise(text: string): string {
  let words = splitWords(text);
  if (words.length > 1 && kVerbWords.has(words[0].toLowerCase())) words = words.slice(1);
  if (words.length === 0) return text.toUpperCase();
  return words.map((w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase()).join(' ');
}

function groupFromRouteName(name: string): string {
  let pieces = name.split('.').map((p) => p.trim()).filter((p) => p !== '');
  const kept = pieces.filter((p) => !kNoiseWords.has(p.toLowerCase()));
  if (kept.length > 0) pieces = kept;
  if (pieces.length > 1 && kActionWords.has(pieces[pieces.length - 1].toLowerCase())) pieces = pieces.slice(0, -1);
  if (pieces.length === 0) return '';
  return humanise(pieces.length >= 2 ? pieces[pieces.length - 2] : pieces[0]);
}

function groupFromHandler(handler: string): string {
  const cls = handler.split('@')[0];
  if (!cls || cls.toLowerCase() === 'closure') return '';
  const pieces = cls.split('\\');
  const last = pieces[pieces.length - 1].replace(/controller$/i, '');
  const name = last === '' ? '' : humanise(last);
  if (name === '' && pieces.length >= 2) return humanise(pieces[pieces.length - 2]);
  return name;
}

function groupFromPath(path: string): string {
  const segment = path
    .split('/')
    .find((s) => s !== '' && !s.startsWith('{') && !kNoiseWords.has(s.toLowerCase()));
  return segment ? humanise(segment) : '';
}

/** The group an endpoint is listed under. */
export function groupName(endpoint: Pick<Endpoint, 'name' | 'handler' | 'path'>): string {
  return (
    (endpoint.name ? groupFromRouteName(endpoint.name) : '') ||
    (endpoint.handler ? groupFromHandler(endpoint.handler) : '') ||
    (endpoint.path ? groupFromPath(endpoint.path) : '') ||
    'GENERAL'
  );
}

export function authRequired(middleware: readonly string[] | undefined): boolean | null {
  if (!middleware || middleware.length === 0) return null;
  return middleware.some((m) => kAuthWords.some((w) => m.toLowerCase().includes(w)));
}

function lastSegment(path: string): string {
  const pieces = path.split('/').filter((p) => p !== '');
  return pieces[pieces.length - 1] ?? path;
}

export function listItem(endpoint: Endpoint): ListItem {
  return {
    tag: endpoint.id || `${endpoint.method}:${endpoint.path}`,
    endpoint,
    method: endpoint.method,
    name: endpoint.name || lastSegment(endpoint.path),
    path: endpoint.path,
    handler: endpoint.handler ?? '',
    middleware: endpoint.middleware ?? [],
    authRequired: authRequired(endpoint.middleware),
  };
}

export function methodRank(method: string): number {
  const index = kMethodOrder.indexOf(method.toUpperCase());
  return index < 0 ? kMethodOrder.length : index;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

function compareItems(a: ListItem, b: ListItem): number {
  return collator.compare(a.path, b.path) || methodRank(a.method) - methodRank(b.method);
}

/**
 * The groups in display order: "Pinned" (when anything is pinned), then the
 * stored order, then the rest by name.
 */
export function buildGroups(
  endpoints: readonly Endpoint[],
  pins: readonly string[] = [],
  order: readonly string[] = [],
): Group[] {
  const byName = new Map<string, ListItem[]>();
  const pinned: ListItem[] = [];
  const pinSet = new Set(pins);
  for (const endpoint of endpoints) {
    const item = listItem(endpoint);
    const name = groupName(endpoint);
    let items = byName.get(name);
    if (!items) byName.set(name, (items = []));
    items.push(item);
    if (pinSet.has(`${endpoint.method} ${endpoint.path}`)) pinned.push(item);
  }
  const names = [
    ...order.filter((n) => byName.has(n)),
    ...[...byName.keys()].filter((n) => !order.includes(n)).sort(collator.compare),
  ];
  const groups: Group[] = names.map((name) => ({
    name,
    items: byName.get(name)!.sort(compareItems),
    pinned: false,
  }));
  if (pinned.length > 0) groups.unshift({ name: kPinnedGroup, items: pinned.sort(compareItems), pinned: true });
  return groups;
}

// The lower-cased texts a filter searches, made once per item rather than on
// every keystroke (a list of thousands is filtered as the user types).
const kHaystacks = new WeakMap<ListItem, readonly string[]>();

function haystack(item: ListItem): readonly string[] {
  let texts = kHaystacks.get(item);
  if (!texts) {
    texts = [item.method, item.path, item.name, item.tag].map((t) => t.toLowerCase());
    kHaystacks.set(item, texts);
  }
  return texts;
}

/**
 * Keeps a whole group when its name contains the text, else only its
 * matching endpoints (method, path, name or tag); empty groups go.
 */
export function filterGroups(groups: readonly Group[], text: string): Group[] {
  const needle = text.trim().toLowerCase();
  if (needle === '') return [...groups];
  const result: Group[] = [];
  for (const group of groups) {
    if (group.name.toLowerCase().includes(needle)) {
      result.push(group);
      continue;
    }
    const items = group.items.filter((i) => haystack(i).some((text) => text.includes(needle)));
    if (items.length > 0) result.push({ ...group, items });
  }
  return result;
}

/** Moves a group to a new place in the stored order (the "Pinned" group never moves). */
export function moveGroup(names: readonly string[], from: string, to: string): string[] {
  const list = names.filter((n) => n !== kPinnedGroup);
  const fromIndex = list.indexOf(from);
  const toIndex = list.indexOf(to);
  if (fromIndex < 0 || toIndex < 0 || from === to) return list;
  list.splice(fromIndex, 1);
  list.splice(toIndex, 0, from);
  return list;
}

/** A position in the list for keyboard navigation: a group, or an endpoint inside it. */
export interface Cursor {
  group: number;
  /** -1: the group's own row. */
  item: number;
}

/**
 * The next cursor for a navigation key, given which groups are expanded.
 * Returns null for keys that do not move; "toggle" and "open" are actions the
 * caller performs.
 */
export function navigate(
  groups: readonly Group[],
  expanded: (name: string) => boolean,
  cursor: Cursor,
  key: string,
): { cursor: Cursor; action?: 'expand' | 'collapse' } | null {
  const g = groups[cursor.group];
  if (!g) return groups.length > 0 ? { cursor: { group: 0, item: -1 } } : null;
  const open = expanded(g.name);
  switch (key) {
    case 'ArrowDown': {
      if (cursor.item === -1 && open && g.items.length > 0) return { cursor: { group: cursor.group, item: 0 } };
      if (cursor.item >= 0 && cursor.item < g.items.length - 1) return { cursor: { ...cursor, item: cursor.item + 1 } };
      if (cursor.group < groups.length - 1) return { cursor: { group: cursor.group + 1, item: -1 } };
      return { cursor };
    }
    case 'ArrowUp': {
      if (cursor.item > 0) return { cursor: { ...cursor, item: cursor.item - 1 } };
      if (cursor.item === 0) return { cursor: { ...cursor, item: -1 } };
      if (cursor.group === 0) return { cursor };
      const prev = groups[cursor.group - 1];
      if (expanded(prev.name) && prev.items.length > 0) return { cursor: { group: cursor.group - 1, item: prev.items.length - 1 } };
      return { cursor: { group: cursor.group - 1, item: -1 } };
    }
    case 'Home':
      return { cursor: { group: 0, item: -1 } };
    case 'End':
      return { cursor: { group: groups.length - 1, item: -1 } };
    case 'ArrowRight':
      if (cursor.item >= 0) return { cursor };
      if (!open) return { cursor, action: 'expand' };
      return { cursor: g.items.length > 0 ? { group: cursor.group, item: 0 } : cursor };
    case 'ArrowLeft':
      if (cursor.item >= 0) return { cursor: { group: cursor.group, item: -1 } };
      return open ? { cursor, action: 'collapse' } : { cursor };
    default:
      return null;
  }
}
