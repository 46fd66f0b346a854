// The accounts of each project and which one is in use. The choice per
// project and the per-tab overrides live under "norvale:accounts".

import { ListProjectAccounts, SaveProjectAccount } from '$lib/api/client';
import type { ProjectAccountDTO } from '$lib/api/types';
import { isString, readJSON, recordOf, writeJSON } from './persist';
import { ProjectCache } from './project-cache.svelte';

export const kAccountsStorageKey = 'norvale:accounts';

/** The account in use: the chosen one while it exists, else the default, else the first. */
export function pickActiveAccount(
  accounts: readonly ProjectAccountDTO[],
  chosenId: string | undefined,
): ProjectAccountDTO | null {
  return (
    accounts.find((a) => a.id === chosenId) ?? accounts.find((a) => a.isDefault) ?? accounts[0] ?? null
  );
}

export class AccountsStore {
  readonly #accounts = new ProjectCache<ProjectAccountDTO[]>();
  /** Per project: the chosen account's ID. */
  activeByProject = $state.raw<Record<string, string>>({});
  /** Per inspector tab: the account that tab uses instead. */
  tabOverrides = $state.raw<Record<string, string>>({});

  constructor() {
    const stored = readJSON(kAccountsStorageKey) as { active?: unknown; tabOverrides?: unknown } | undefined;
    this.activeByProject = recordOf(stored?.active, isString);
    this.tabOverrides = recordOf(stored?.tabOverrides, isString);
  }

  list(projectID: string): ProjectAccountDTO[] {
    return this.#accounts.get(projectID) ?? [];
  }

  active(projectID: string): ProjectAccountDTO | null {
    return pickActiveAccount(this.list(projectID), this.activeByProject[projectID]);
  }

  /** Reads the project's accounts; a failure is only logged. */
  async load(projectID: string): Promise<void> {
    try {
      this.#accounts.set(projectID, await ListProjectAccounts(projectID));
    } catch (err) {
      console.warn(`loading the accounts of ${projectID} failed:`, err);
    }
  }

  choose(projectID: string, accountId: string): void {
    this.activeByProject = { ...this.activeByProject, [projectID]: accountId };
    this.save();
  }

  /** Makes a tab use another account than the project's; null clears the override. */
  overrideForTab(tabId: string, accountId: string | null): void {
    const { [tabId]: _previous, ...rest } = this.tabOverrides;
    this.tabOverrides = accountId === null ? rest : { ...rest, [tabId]: accountId };
    this.save();
  }

  /**
   * Stores a pasted token on an account. The account's other settings are
   * sent back as they are, so the save changes the token alone.
   */
  async saveToken(account: ProjectAccountDTO, token: string): Promise<void> {
    await SaveProjectAccount({
      id: account.id,
      projectID: account.projectID,
      label: account.label,
      kind: account.kind,
      scheme: account.scheme || 'Bearer',
      username: account.username,
      apiKeyHeader: account.apiKeyHeader,
      apiKeyIn: account.apiKeyIn,
      token,
      totpParam: account.totpParam,
      loginEndpointId: account.loginEndpointId,
      loginBodyTemplate: account.loginBodyTemplate,
      tokenPath: account.tokenPath,
      isDefault: account.isDefault,
      sortOrder: account.sortOrder,
      ...(account.expiresAt ? { expiresAt: account.expiresAt } : {}),
    });
    await this.load(account.projectID);
  }

  drop(projectID: string): void {
    this.#accounts.drop(projectID);
    if (projectID in this.activeByProject) {
      const { [projectID]: _dropped, ...rest } = this.activeByProject;
      this.activeByProject = rest;
      this.save();
    }
  }

  private save(): void {
    writeJSON(kAccountsStorageKey, { active: this.activeByProject, tabOverrides: this.tabOverrides });
  }
}
