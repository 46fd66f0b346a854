// The pure rules of the request editor and the response panel: example
// bodies, form bodies, parameters, masking, suggestions, error cards.

import type { HeaderRow } from '$lib/stores/ui.svelte';

export interface SchemaField {
  name: string;
  type: string;
  required: boolean;
  rules?: string[];
  example?: unknown;
}

export interface RequestSchema {
  source: string;
  confidence: string;
  fields: SchemaField[];
}

/** The stored schema text, or null when it does not parse. */
export function parseSchema(text: string | undefined): RequestSchema | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<RequestSchema>;
    if (!value || typeof value !== 'object') return null;
    return {
      source: String(value.source ?? ''),
      confidence: String(value.confidence ?? ''),
      fields: Array.isArray(value.fields) ? value.fields.filter((f) => f && typeof f.name === 'string') : [],
    };
  } catch {
    return null;
  }
}

export function schemaSourceLabel(source: string): string {
  if (source === 'form_request') return 'FormRequest';
  if (source === 'inline_validation') return 'Inline Validation';
  return 'Unknown';
}

const kBodylessMethods = new Set(['GET', 'HEAD', 'DELETE', 'OPTIONS']);

export function methodTakesBody(method: string): boolean {
  return !kBodylessMethods.has(method.toUpperCase());
}

function exampleOfType(type: string): unknown {
  switch (type) {
    case 'integer':
    case 'numeric':
      return 0;
    case 'boolean':
      return false;
    case 'array':
      return [];
    case 'object':
      return {};
    case 'email':
      return 'user@example.com';
    case 'date':
      return '2025-01-01';
    case 'uuid':
      return '00000000-0000-4000-8000-000000000000';
    case 'url':
      return 'https://example.com';
    default:
      return '';
  }
}

/** One member per field: its example, else a value by type; "" without fields. */
export function exampleBody(schema: RequestSchema | null): string {
  if (!schema || schema.fields.length === 0) return '';
  const body: Record<string, unknown> = {};
  for (const field of schema.fields) {
    body[field.name] = field.example !== undefined && field.example !== null ? field.example : exampleOfType(field.type);
  }
  return JSON.stringify(body, null, 2);
}

/** Each member's value as form text: objects and arrays as JSON, null as empty. */
export function formValues(body: string, fields: readonly SchemaField[]): Record<string, string> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    parsed = null;
  }
  const object = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  const values: Record<string, string> = {};
  for (const field of fields) {
    const v = object[field.name];
    values[field.name] =
      v === undefined || v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v);
  }
  return values;
}

function formValue(type: string, text: string): unknown {
  if (text === '') {
    if (type === 'boolean') return false;
    if (type === 'integer' || type === 'numeric') return 0;
    if (type === 'array') return [];
    if (type === 'object') return {};
    return '';
  }
  switch (type) {
    case 'integer': {
      const match = /^\s*[-+]?\d+/.exec(text);
      return match ? parseInt(match[0], 10) : text;
    }
    case 'numeric': {
      const n = parseFloat(text);
      return Number.isNaN(n) ? text : n;
    }
    case 'boolean':
      return text === 'true';
    case 'array':
    case 'object':
      try {
        return JSON.parse(text);
      } catch {
        return text;
      }
    default:
      return text;
  }
}

/** The JSON body of the Form mode: one member per field, in schema order. */
export function buildFormBody(fields: readonly SchemaField[], values: Record<string, string>): string {
  const body: Record<string, unknown> = {};
  for (const field of fields) body[field.name] = formValue(field.type, values[field.name] ?? '');
  return JSON.stringify(body, null, 2);
}

/**
 * The JSON parser's message for the body with every variable reference read
 * as a string (outside a string literal) or as plain text (inside one); null
 * when it parses.
 */
export function jsonProblem(body: string): string | null {
  if (body.trim() === '') return null;
  let text = '';
  let inString = false;
  for (let i = 0; i < body.length; i++) {
    const c = body[i];
    if (c === '{' && body[i + 1] === '{') {
      const match = /^\{\{\s*[A-Za-z0-9._-]+\s*\}\}/.exec(body.slice(i));
      if (match) {
        text += inString ? 'x' : '"x"';
        i += match[0].length - 1;
        continue;
      }
    }
    if (inString && c === '\\') {
      text += c + (body[i + 1] ?? '');
      i++;
      continue;
    }
    if (c === '"') inString = !inString;
    text += c;
  }
  try {
    JSON.parse(text);
    return null;
  } catch (err) {
    return err instanceof Error ? err.message : String(err);
  }
}

/** A valid one-line JSON text indented by two spaces; anything else as it is. */
export function reindentOneLine(body: string): string {
  if (body.includes('\n') || body.trim() === '') return body;
  try {
    const value: unknown = JSON.parse(body);
    if (value === null || typeof value !== 'object') return body;
    return JSON.stringify(value, null, 2);
  } catch {
    return body;
  }
}

/** The names inside braces in a path, in order. */
export function routeParams(path: string): string[] {
  const names: string[] = [];
  for (const match of path.matchAll(/\{([^}]*)\}/g)) names.push(match[1]);
  return names;
}

/** Fills each placeholder that has a non-empty value. */
export function fillPath(path: string, values: Record<string, string>): string {
  return path.replace(/\{([^}]*)\}/g, (whole, name: string) => {
    const value = values[name];
    return value ? value : whole;
  });
}

export interface QueryRow {
  key: string;
  value: string;
}

/** "?" and the key=value pairs of rows with a non-blank key, each percent-encoded; "" without any. */
export function queryString(rows: readonly QueryRow[]): string {
  const parts = rows
    .filter((r) => r.key.trim() !== '')
    .map((r) => `${encodeURIComponent(r.key)}=${encodeURIComponent(r.value)}`);
  return parts.length > 0 ? '?' + parts.join('&') : '';
}

/** The enabled rows with a non-blank (trimmed) name, as the request's headers. */
export function headersOf(rows: readonly HeaderRow[]): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const row of rows) {
    const name = row.name.trim();
    if (row.enabled && name !== '') headers[name] = row.value;
  }
  return headers;
}

export function isAuthorizationRow(row: HeaderRow): boolean {
  return row.name.trim().toLowerCase() === 'authorization';
}

/** Six characters or fewer: all bullets; longer: three, bullets up to twelve, three. */
export function maskValue(value: string): string {
  const chars = [...value];
  if (chars.length <= 6) return '•'.repeat(chars.length);
  const middle = Math.min(chars.length - 6, 12);
  return chars.slice(0, 3).join('') + '•'.repeat(middle) + chars.slice(-3).join('');
}

const kMaxSuggestions = 200;

/** JSON paths of a response body, depth first; [] when it is not JSON. */
export function jsonPathSuggestions(body: string): string[] {
  let root: unknown;
  try {
    root = JSON.parse(body);
  } catch {
    return [];
  }
  const paths: string[] = [];
  const walk = (value: unknown, path: string, top: boolean) => {
    if (Array.isArray(value)) {
      if (value.length === 0) return;
      const child = top ? '[0]' : `${path}[0]`;
      paths.push(child);
      if (paths.length <= kMaxSuggestions) walk(value[0], child, false);
    } else if (value !== null && typeof value === 'object') {
      for (const [name, member] of Object.entries(value as Record<string, unknown>)) {
        const child = top ? `$.${name}` : `${path}.${name}`;
        paths.push(child);
        if (paths.length <= kMaxSuggestions) walk(member, child, false);
      }
    }
  };
  walk(root, '$', true);
  return paths;
}

/** At most 12 suggestions: the first when the text is empty, else those containing it. */
export function pickSuggestions(all: readonly string[], text: string, limit = 12): string[] {
  const needle = text.toLowerCase();
  const matching = needle === '' ? all : all.filter((s) => s.toLowerCase().includes(needle));
  return matching.slice(0, limit);
}

export const kCommonHeaders = [
  'Accept', 'Accept-Encoding', 'Accept-Language', 'Authorization', 'Cache-Control', 'Content-Type',
  'Content-Length', 'Cookie', 'Host', 'Origin', 'Referer', 'User-Agent', 'X-Requested-With', 'X-CSRF-Token',
  'X-Forwarded-For', 'X-API-Key', 'If-Match', 'If-None-Match', 'If-Modified-Since', 'Range',
];

/** Common header names containing the typed word, other than an exact match. */
export function headerSuggestions(typed: string): string[] {
  const needle = typed.trim().toLowerCase();
  return kCommonHeaders.filter((h) => h.toLowerCase().includes(needle) && h.toLowerCase() !== needle);
}

export interface ErrorCard {
  title: string;
  description: string;
}

/** The card shown for a failed request, chosen by the phrases of its message. */
export function errorCard(message: string): ErrorCard {
  const m = message.toLowerCase();
  if (m.includes('connection to the backend is lost'))
    return { title: 'Connection to the backend lost', description: 'Norvale is not answering any more. Start it again, then reload this page.' };
  if (m.includes('connection refused'))
    return { title: 'Connection refused', description: 'The server is not reachable. Is your local server running?' };
  if (m.includes('timed out') || m.includes('timeout'))
    return { title: 'Request timed out', description: 'The server took too long to respond.' };
  if (m.includes('dns') || m.includes('no such host'))
    return { title: 'DNS lookup failed', description: 'Could not resolve the host. Check the base URL.' };
  // The pipeline says "invalid base url: …" for a base URL that does not parse.
  if (m.includes('invalid url') || m.includes('invalid base url')) return { title: 'Invalid URL', description: 'The base URL or path is malformed.' };
  if (m.includes('tls')) return { title: 'TLS handshake failed', description: 'Unable to establish a secure connection.' };
  if (m.includes('missing base url'))
    return { title: 'Base URL not set', description: 'Set the workspace base URL above and try again.' };
  return { title: 'Request failed', description: 'Norvale could not complete the request.' };
}

/** Under 1024: bytes; under 1 MiB: kilobytes; else megabytes (two decimals). */
export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(2)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

/** The first array of objects in the value or its object members, up to six levels deep. */
export function findTable(value: unknown, depth = 0): Record<string, unknown>[] | null {
  if (depth > 6 || value === null || typeof value !== 'object') return null;
  if (Array.isArray(value)) {
    const rows = value.length > 0 && value.every((v) => v !== null && typeof v === 'object' && !Array.isArray(v));
    return rows ? (value as Record<string, unknown>[]) : null;
  }
  for (const member of Object.values(value as Record<string, unknown>)) {
    const found = findTable(member, depth + 1);
    if (found) return found;
  }
  return null;
}

/** All member names of the rows, in order of first appearance. */
export function tableColumns(rows: readonly Record<string, unknown>[]): string[] {
  const seen = new Set<string>();
  for (const row of rows) for (const key of Object.keys(row)) seen.add(key);
  return [...seen];
}

const kRedacted = '[redacted]';

/**
 * The headers of a history entry for a replay: every header whose value is
 * (or holds) the history's "[redacted]" mark is left out, so the credential
 * of the active account applies instead of the placeholder.
 */
export function replayHeaders(stored: Record<string, string | string[]>): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const [name, raw] of Object.entries(stored)) {
    const value = Array.isArray(raw) ? raw.join(', ') : String(raw);
    if (value.includes(kRedacted)) continue;
    headers[name] = value;
  }
  return headers;
}

/** The headers stored in a history entry; {} when they do not parse. */
export function parseStoredHeaders(text: string): Record<string, string | string[]> {
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, string | string[]>) : {};
  } catch {
    return {};
  }
}

/** Rewrites every reference to `from` (inner blanks allowed) as a reference to `to`. */
export function renameVariable(text: string, from: string, to: string): string {
  const escaped = from.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return text.replace(new RegExp(`\\{\\{\\s*${escaped}\\s*\\}\\}`, 'g'), `{{${to}}}`);
}

/** Login fields filled with an account's username and password (JSON indented by two spaces). */
export function loginBody(body: string, username: string, password: string): string {
  const userKeys = ['email', 'username', 'login', 'user', 'identifier'];
  const passKeys = ['password', 'pass', 'pwd', 'secret'];
  let object: Record<string, unknown> | null = null;
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) object = parsed as Record<string, unknown>;
  } catch {
    object = null;
  }
  if (!object) return JSON.stringify({ email: username, password }, null, 2);
  let matched = false;
  for (const key of Object.keys(object)) {
    const lower = key.toLowerCase();
    if (userKeys.includes(lower)) {
      object[key] = username;
      matched = true;
    } else if (passKeys.includes(lower)) {
      object[key] = password;
      matched = true;
    }
  }
  if (!matched) {
    object.email = username;
    object.password = password;
  }
  return JSON.stringify(object, null, 2);
}

export interface TimelinePhases {
  dnsMs: number;
  connectMs: number;
  tlsMs: number;
  ttfbMs: number;
  downloadMs: number;
}

export interface Phase {
  key: keyof TimelinePhases;
  label: string;
  ms: number;
  share: number;
}

export function timelinePhases(t: TimelinePhases): { total: number; phases: Phase[] } {
  const list: [keyof TimelinePhases, string][] = [
    ['dnsMs', 'DNS'],
    ['connectMs', 'TCP'],
    ['tlsMs', 'TLS'],
    ['ttfbMs', 'TTFB'],
    ['downloadMs', 'DL'],
  ];
  const total = list.reduce((sum, [key]) => sum + Math.max(0, t[key] ?? 0), 0);
  return {
    total,
    phases: list.map(([key, label]) => {
      const ms = Math.max(0, t[key] ?? 0);
      return { key, label, ms, share: total > 0 ? ms / total : 0 };
    }),
  };
}

/** The relative time of an RFC 3339 text: "just now", minutes, hours or days ago. */
export function relativeTime(iso: string, now: number = Date.now()): string {
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return '';
  const minutes = Math.floor((now - then) / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)}h ago`;
  return `${Math.floor(minutes / 1440)}d ago`;
}

export interface TextPiece {
  text: string;
  /** Set for a `{{name}}` reference. */
  variable?: string;
}

/** The text cut into plain pieces and variable references. */
export function splitReferences(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const match of text.matchAll(/\{\{\s*([A-Za-z0-9._-]+)\s*\}\}/g)) {
    if (match.index! > last) pieces.push({ text: text.slice(last, match.index) });
    pieces.push({ text: match[0], variable: match[1] });
    last = match.index! + match[0].length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last) });
  return pieces;
}

/** `text` with its `index`-th variable reference (0-based) pointing at `name`; unchanged when there is no such reference. */
export function replaceReference(text: string, index: number, name: string): string {
  let seen = 0;
  return text.replace(/\{\{\s*([A-Za-z0-9._-]+)\s*\}\}/g, (whole) => (seen++ === index ? `{{${name}}}` : whole));
}

/** The endpoints whose method, a space and path contain every blank-separated word of the query (case-insensitive). */
export function filterEndpoints<T extends { method: string; path: string }>(endpoints: readonly T[], query: string): T[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...endpoints];
  return endpoints.filter((e) => {
    const text = `${e.method} ${e.path}`.toLowerCase();
    return words.every((w) => text.includes(w));
  });
}
