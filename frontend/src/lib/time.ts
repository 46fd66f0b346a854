// Relative times as the footer and the lists show them.

/** "just now" under a minute, else "5m ago", "3h ago" or "2d ago"; "never" without a time. */
export function timeSince(iso: string | undefined | null, now: number = Date.now()): string {
  if (!iso) return 'never';
  const then = Date.parse(iso);
  // The zero time (year 1) also means never scanned.
  if (Number.isNaN(then) || new Date(then).getUTCFullYear() <= 1) return 'never';
  const seconds = Math.max(0, Math.floor((now - then) / 1000));
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}
