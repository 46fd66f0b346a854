// What the update screens say for each phase, as pure functions.

import type { UpdateProgress } from '$lib/api/events';
import type { UpdateInfo } from '$lib/api/types';
import { timeSince } from '$lib/time';
import type { UpdatePhase } from './store.svelte';

export const kFallbackError = 'Network or signature error. Check your connection and try again.';

/** "42%", or "" while the total is unknown. */
export function percentText(progress: UpdateProgress): string {
  if (progress.total <= 0) return '';
  const ratio = Math.min(1, Math.max(0, progress.downloaded / progress.total));
  return `${Math.floor(ratio * 100)}%`;
}

const megabytes = (bytes: number) => (bytes / (1024 * 1024)).toFixed(1);

/** "12.3 MB of 45.6 MB", or "12.3 MB of ?" while the total is unknown. */
export function sizeText(progress: UpdateProgress): string {
  const total = progress.total < 0 ? '?' : `${megabytes(progress.total)} MB`;
  return `${megabytes(progress.downloaded)} MB of ${total}`;
}

/** "Never", or the time since the check ("just now", "5m ago"). */
export function lastCheckedText(checked: Date | null, now: number = Date.now()): string {
  return checked ? timeSince(checked.toISOString(), now) : 'Never';
}

/** The status card's title and text. */
export function cardText(phase: UpdatePhase, info: UpdateInfo | null, error: string): { title: string; text: string } {
  switch (phase) {
    case 'checking':
      return { title: 'Checking the release feed…', text: 'This usually takes a couple of seconds.' };
    case 'available':
      return {
        title: info?.version ? `Norvale ${info.version} is available` : 'Update available',
        text: 'Install replaces the running bundle and relaunches Norvale.',
      };
    case 'downloading':
      return {
        title: `Downloading Norvale ${info?.version ?? ''}`.trimEnd(),
        text: 'Norvale keeps working while the new build is fetched in the background.',
      };
    case 'ready':
      return { title: 'Update installed · relaunching', text: 'The new version is taking over. This window will reopen.' };
    case 'error':
      return { title: 'Update check failed', text: error || kFallbackError };
    default:
      return { title: 'You’re up to date', text: 'New releases will appear here as soon as Norvale checks.' };
  }
}

/** The toast after "Check now". */
export function checkToast(phase: UpdatePhase, info: UpdateInfo | null, error: string): { kind: 'success' | 'error'; text: string } {
  if (phase === 'error') return { kind: 'error', text: error || kFallbackError };
  if (phase === 'available' && info) return { kind: 'success', text: `Update available: v${info.version}` };
  return { kind: 'success', text: 'You’re up to date' };
}
