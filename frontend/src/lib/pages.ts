// The pages of the left rail, in rail order; Settings sits at the bottom.

export type Page = 'dashboard' | 'inspector' | 'collections' | 'scratch' | 'accounts' | 'mock' | 'changelog' | 'settings';

export interface PageInfo {
  id: Page;
  label: string;
}

export const kRailPages: readonly PageInfo[] = [
  { id: 'dashboard', label: 'Dashboard' },
  { id: 'inspector', label: 'API Inspector' },
  { id: 'collections', label: 'Collections' },
  { id: 'scratch', label: 'Scratch' },
  { id: 'accounts', label: 'Accounts' },
  { id: 'mock', label: 'Mock server' },
  { id: 'changelog', label: 'Snapshots' },
];

/**
 * The pages this build has a screen for. The rail offers only these; the
 * others stay reachable by their shortcuts and say they are not built yet.
 * Add a page here together with its screen.
 */
export const kBuiltPages: ReadonlySet<Page> = new Set<Page>(['dashboard', 'inspector', 'settings']);

export const kSettingsPage: PageInfo = { id: 'settings', label: 'Settings' };

export const kAllPages: readonly PageInfo[] = [...kRailPages, kSettingsPage];

export const kInitialPage: Page = 'inspector';

export function isPage(value: unknown): value is Page {
  return kAllPages.some((p) => p.id === value);
}

export function pageLabel(page: Page): string {
  return kAllPages.find((p) => p.id === page)?.label ?? page;
}

/**
 * The pages with a keyboard shortcut of their own, by the key pressed with
 * Command (or Control). The menu's View items carry their own accelerators
 * for Accounts and Mock server.
 */
export const kPageShortcuts: ReadonlyArray<{ key: string; page: Page }> = [
  { key: '1', page: 'dashboard' },
  { key: '2', page: 'inspector' },
  { key: '3', page: 'collections' },
  { key: '4', page: 'scratch' },
  { key: '5', page: 'changelog' },
  { key: ',', page: 'settings' },
];
