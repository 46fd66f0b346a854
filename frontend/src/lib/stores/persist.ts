// The page's own preferences live in the web view's local storage, one JSON
// value per key. Storage can be full, disabled or hold text from an older
// build, so reads fall back to nothing and writes never throw.

export function readJSON(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJSON(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch (err) {
    console.warn(`cannot keep "${key}" in local storage:`, err);
  }
}

/**
 * Reads a value written by `writeVersioned` with the same version; anything
 * else (absent, unreadable, another version) reads as undefined, so a layout
 * change starts from the defaults instead of misreading old data.
 */
export function readVersioned(key: string, version: number): Record<string, unknown> | undefined {
  const value = readJSON(key);
  if (!isRecord(value) || value.version !== version) return undefined;
  return value;
}

export function writeVersioned(key: string, version: number, data: Record<string, unknown>): void {
  writeJSON(key, { ...data, version });
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The entries of `value` whose values pass `check`; {} for anything but an object. */
export function recordOf<T>(value: unknown, check: (v: unknown) => v is T): Record<string, T> {
  const out: Record<string, T> = {};
  if (!isRecord(value)) return out;
  for (const [k, v] of Object.entries(value)) if (check(v)) out[k] = v;
  return out;
}

export const isString = (v: unknown): v is string => typeof v === 'string';
export const isBoolean = (v: unknown): v is boolean => typeof v === 'boolean';
export const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every(isString);
