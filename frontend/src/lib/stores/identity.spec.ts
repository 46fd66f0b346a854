import { describe, expect, it } from 'vitest';
import type { ProjectAccountDTO, ProjectAuthState } from '$lib/api/types';
import { pickActiveAccount } from './accounts.svelte';
import { activeIdentity } from './identity';

function account(id: string, extra: Partial<ProjectAccountDTO> = {}): ProjectAccountDTO {
  return {
    id,
    projectID: 'p',
    label: 'Account ' + id,
    kind: 'bearer',
    scheme: 'Bearer',
    username: '',
    hasPassword: false,
    hasApiKey: false,
    apiKeyHeader: '',
    apiKeyIn: 'header',
    hasToken: false,
    hasRefreshToken: false,
    hasTotp: false,
    totpParam: '',
    loginEndpointId: '',
    loginBodyTemplate: '',
    tokenPath: '',
    hasCookies: false,
    isDefault: false,
    sortOrder: 0,
    createdAt: '',
    updatedAt: '',
    ...extra,
  };
}

function legacy(extra: Partial<ProjectAuthState> = {}): ProjectAuthState {
  return { projectID: 'p', scheme: 'bearer', hasToken: true, hasCookies: false, capturedAt: '', ...extra };
}

describe('pickActiveAccount', () => {
  const accounts = [account('a'), account('b', { isDefault: true }), account('c')];

  it.each([
    { name: 'the chosen account', chosen: 'c', id: 'c' },
    { name: 'the default when the chosen one is gone', chosen: 'gone', id: 'b' },
    { name: 'the default when none is chosen', chosen: undefined, id: 'b' },
  ])('is $name', ({ chosen, id }) => {
    expect(pickActiveAccount(accounts, chosen)?.id).toBe(id);
  });

  it('is the first without a default, and none without accounts', () => {
    expect(pickActiveAccount([account('a'), account('b')], undefined)?.id).toBe('a');
    expect(pickActiveAccount([], 'a')).toBeNull();
  });
});

describe('activeIdentity', () => {
  it.each([
    {
      name: "the account's captured user name",
      account: account('a', { user: { name: 'Ada', email: 'ada@example.com' }, hasToken: true }),
      text: 'Ada',
      hasToken: true,
    },
    {
      name: 'the username when the name is blank',
      account: account('a', { user: { name: ' ', username: 'ada', id: '7' } }),
      text: 'ada',
      hasToken: false,
    },
    { name: 'the e-mail next', account: account('a', { user: { email: 'ada@example.com' } }), text: 'ada@example.com', hasToken: false },
    { name: 'the ID last', account: account('a', { user: { id: '42' } }), text: '42', hasToken: false },
    { name: "the account's label without a user", account: account('a'), text: 'Account a', hasToken: false },
  ])('with an account shows $name', ({ account: active, text, hasToken }) => {
    // The legacy login is not consulted once the project has accounts.
    expect(activeIdentity(active, legacy({ user: { name: 'Legacy' } }), 'bearer-token')).toEqual({ text, hasToken });
  });

  it.each([
    { name: "the legacy login's user", auth: legacy({ user: { email: 'l@example.com' } }), text: 'l@example.com', hasToken: true },
    { name: 'the auth method without a user', auth: legacy({ hasToken: false }), text: 'Impersonate', hasToken: false },
    { name: 'the auth method without a legacy login', auth: null, text: 'Impersonate', hasToken: false },
  ])('without accounts shows $name', ({ auth, text, hasToken }) => {
    expect(activeIdentity(null, auth, 'impersonate')).toEqual({ text, hasToken });
  });
});
