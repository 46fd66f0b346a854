// The window's frame: every store of the page, the start-up sequence, and the
// actions that more than one control triggers (top bar, menu, keyboard,
// command palette). Components reach it through `useShell()`.

import { getContext, setContext } from 'svelte';
import { SaveOpenAPIToFile } from '$lib/api/client';
import { subscribe, type EventMap } from '$lib/api/events';
import { kMissingToken, tokenMissing } from '$lib/api/transport';
import { DashboardStore } from '$lib/dashboard/store.svelte';
import { isPage, kPageShortcuts } from '$lib/pages';
import { hasCommandKey, isTypingTarget } from '$lib/platform';
import { AccountsStore } from './accounts.svelte';
import { EndpointsStore } from './endpoints.svelte';
import { errorText } from './errors';
import { activeIdentity, type Identity } from './identity';
import { MockStore } from './mock.svelte';
import { OperationsStore } from './operations.svelte';
import { ProjectAuthStore } from './project-auth.svelte';
import { ProjectsStore } from './projects.svelte';
import { CapturedValuesStore, EnvironmentsStore, HistoryStore } from './requests.svelte';
import { StatsStore } from './stats.svelte';
import { ThemeStore } from './theme.svelte';
import { ToastStore } from './toasts.svelte';
import { UiStore } from './ui.svelte';
import { UpdateStore } from '$lib/updater/store.svelte';

/** The port the menu's "Start mock server" uses. */
export const kMenuMockPort = 4001;

export class Shell {
  readonly ui = new UiStore();
  readonly projects = new ProjectsStore();
  readonly endpoints: EndpointsStore;
  readonly accounts = new AccountsStore();
  readonly projectAuth = new ProjectAuthStore();
  readonly stats = new StatsStore();
  readonly mock = new MockStore();
  readonly updates = new UpdateStore();
  readonly theme = new ThemeStore();
  readonly toasts = new ToastStore();
  readonly operations = new OperationsStore();
  readonly environments = new EnvironmentsStore();
  readonly captured = new CapturedValuesStore();
  readonly history = new HistoryStore();
  readonly dashboard = new DashboardStore();

  /** The projects have been read (or reading them failed). */
  started = $state(false);
  /** The page was opened without the token the backend asks for, or with a wrong one. */
  tokenNeeded = $state(tokenMissing === true);

  constructor() {
    this.endpoints = new EndpointsStore({
      onScanned: (projectID) => {
        // A scan sets the last-scan time and may pick login and logout routes.
        void this.projects.reload();
        void this.stats.load(projectID);
      },
    });
  }

  get activeId(): string {
    return this.projects.activeId;
  }

  /** Who requests of the active project run as. */
  get identity(): Identity {
    const id = this.activeId;
    return activeIdentity(this.accounts.active(id), this.projectAuth.get(id), this.ui.authMethod);
  }

  /** With no project the page area shows the empty state, except on Settings. */
  get showEmptyState(): boolean {
    return this.started && this.projects.list.length === 0 && this.ui.page !== 'settings';
  }

  /**
   * Starts the frame: theme, menu events, the update store, and loading of
   * whichever project becomes active. Returns the function that stops it all.
   */
  attach(): () => void {
    const stops = [
      this.theme.attach(),
      this.listenToMenu(),
      this.updates.init(() => this.operations.hasSoon('CheckForUpdates')),
    ];
    void this.operations.load();
    void this.mock.refresh();
    stops.push(
      $effect.root(() => {
        $effect(() => {
          const id = this.projects.activeId;
          if (id) void this.loadProject(id);
        });
      }),
    );
    return () => stops.forEach((stop) => stop());
  }

  /** Reads the projects and the active one. */
  async start(): Promise<void> {
    try {
      await this.projects.load();
    } catch (err) {
      if (errorText(err) === kMissingToken) this.tokenNeeded = true;
      else this.toasts.error(errorText(err));
    } finally {
      this.started = true;
    }
  }

  /** Everything the frame shows about a project: endpoints, accounts, login, statistics. */
  async loadProject(projectID: string): Promise<void> {
    await Promise.all([
      this.endpoints.load(projectID),
      this.accounts.load(projectID),
      this.projectAuth.load(projectID),
      this.stats.load(projectID),
      this.environments.load(projectID),
      this.captured.load(projectID),
      this.history.load(projectID),
    ]);
  }

  async selectProject(projectID: string): Promise<void> {
    await this.projects.select(projectID);
  }

  /** Unlinks a project and forgets everything kept for it; rejections are toasted. */
  async removeProject(projectID: string): Promise<void> {
    try {
      await this.projects.remove(projectID);
    } catch (err) {
      this.toasts.error(errorText(err));
      return;
    }
    this.endpoints.drop(projectID);
    this.accounts.drop(projectID);
    this.projectAuth.drop(projectID);
    this.stats.drop(projectID);
    this.mock.drop(projectID);
    this.environments.drop(projectID);
    this.captured.drop(projectID);
    this.history.drop(projectID);
    this.dashboard.drop(projectID);
    this.ui.dropProject(projectID);
  }

  /** Scans the active project again (the Sync button and the menu). */
  async sync(): Promise<void> {
    const id = this.activeId;
    if (!id) return;
    await this.endpoints.scan(id);
    const state = this.endpoints.state(id);
    if (state.status === 'error' && state.error) this.toasts.error(state.error.message);
  }

  async exportOpenAPI(): Promise<void> {
    const id = this.activeId;
    if (!id) return;
    try {
      const path = await SaveOpenAPIToFile(id);
      if (path) this.toasts.success('OpenAPI saved: ' + path);
    } catch (err) {
      console.warn('OpenAPI export failed:', err);
      this.toasts.error('Export failed');
    }
  }

  async startMock(): Promise<void> {
    const id = this.activeId;
    if (!id) return;
    try {
      await this.mock.start(id, kMenuMockPort);
      this.toasts.success('Mock server started');
    } catch (err) {
      this.toasts.error(errorText(err));
    }
  }

  async stopMock(): Promise<void> {
    try {
      await this.mock.stop();
      this.toasts.success('Mock server stopped');
    } catch (err) {
      this.toasts.error(errorText(err));
    }
  }

  togglePalette(): void {
    this.ui.paletteOpen = !this.ui.paletteOpen;
  }

  /** What each application-menu event does. */
  readonly menuActions: { [K in Exclude<keyof EventMap, `update:${string}` | 'dialog:request'>]: (...data: EventMap[K]) => void } = {
    'menu:navigate': (page) => {
      if (isPage(page)) this.ui.navigate(page);
      else console.warn('menu asked for an unknown page:', page);
    },
    'menu:new-project': () => (this.ui.addProjectOpen = true),
    'menu:sync': () => void this.sync(),
    'menu:export-openapi': () => void this.exportOpenAPI(),
    'menu:command-palette': () => (this.ui.paletteOpen = true),
    'menu:auth-drawer': () => (this.ui.authDrawerOpen = true),
    'menu:toggle-compact-toolbar': () => this.ui.toggleCompactToolbar(),
    'menu:mock-start': () => void this.startMock(),
    'menu:mock-stop': () => void this.stopMock(),
    'menu:export-norvale': () => this.ui.requestArchiveAction('export'),
    'menu:import-norvale': () => this.ui.requestArchiveAction('import'),
    'menu:backup-db': () => this.ui.requestArchiveAction('backup'),
    'menu:restore-db': () => this.ui.requestArchiveAction('restore'),
  };

  private listenToMenu(): () => void {
    const stops = Object.entries(this.menuActions).map(([name, action]) =>
      subscribe(name as keyof typeof this.menuActions, action as (...data: unknown[]) => void),
    );
    return () => stops.forEach((stop) => stop());
  }

  /**
   * The window-wide shortcuts; Command on macOS, Control accepted too.
   * Returns whether the key press was one of them (and has been handled).
   */
  handleKeydown(event: KeyboardEvent): boolean {
    if (!hasCommandKey(event) || event.altKey || event.shiftKey) return false;
    const key = keyOf(event);
    if (key === 'k' || key === 'p') {
      this.togglePalette();
    } else if (key === '[' || key === ']') {
      // In a text field these keys belong to the field.
      if (isTypingTarget(event.target)) return false;
      if (key === '[') this.ui.back();
      else this.ui.forward();
    } else {
      const shortcut = kPageShortcuts.find((s) => s.key === key);
      if (!shortcut) return false;
      this.ui.navigate(shortcut.page);
    }
    event.preventDefault();
    return true;
  }
}

// The character on the key, read from the physical key for the digits and
// brackets so that layouts which put them on another level still work.
function keyOf(event: KeyboardEvent): string {
  const byCode: Record<string, string> = { BracketLeft: '[', BracketRight: ']', Comma: ',' };
  if (/^Digit[0-9]$/.test(event.code)) return event.code.slice(5);
  return byCode[event.code] ?? event.key.toLowerCase();
}

const kShellKey = Symbol('shell');

export function provideShell(shell: Shell): Shell {
  return setContext(kShellKey, shell);
}

export function useShell(): Shell {
  const shell = getContext<Shell | undefined>(kShellKey);
  if (!shell) throw new Error('useShell() outside the window frame');
  return shell;
}
