// Who requests run as, in one short text for the top bar.

import type { AuthUser, ProjectAccountDTO, ProjectAuthState } from '$lib/api/types';
import { kAuthMethodLabels, type AuthMethod } from './ui.svelte';

export interface Identity {
  text: string;
  /** A token is held for the requests. */
  hasToken: boolean;
}

/** The user's name, username, e-mail or ID, whichever comes first non-empty. */
export function userDisplayName(user: AuthUser | undefined | null): string {
  if (!user) return '';
  for (const key of ['name', 'username', 'email', 'id'] as const) {
    const value = user[key];
    if (typeof value === 'string' && value.trim() !== '') return value;
    if (typeof value === 'number') return String(value);
  }
  return '';
}

/**
 * With accounts: the active account's captured user, else its label. Without:
 * the legacy login's user, else the label of the chosen auth method.
 */
export function activeIdentity(
  activeAccount: ProjectAccountDTO | null,
  legacy: ProjectAuthState | null,
  method: AuthMethod,
): Identity {
  if (activeAccount) {
    return {
      text: userDisplayName(activeAccount.user) || activeAccount.label,
      hasToken: activeAccount.hasToken,
    };
  }
  return {
    text: userDisplayName(legacy?.user) || kAuthMethodLabels[method],
    hasToken: legacy?.hasToken ?? false,
  };
}
