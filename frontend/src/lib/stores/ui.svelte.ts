// The user interface's own state: the current page and its history, the
// inspector's selection, tabs, edited requests, pins and group order, and the
// window-wide toggles. Everything but the history, the open overlays and the
// pending archive action survives restarts under "norvale:ui".

import type { MultipartPart } from '$lib/api/types';
import { renameVariable } from '$lib/inspector/request';
import { closeTab } from '$lib/inspector/tabs';
import { isPage, kInitialPage, type Page } from '$lib/pages';
import {
  isBoolean,
  isRecord,
  isString,
  isStringArray,
  readVersioned,
  recordOf,
  writeVersioned,
} from './persist';

export const kUiStorageKey = 'norvale:ui';
export const kUiStorageVersion = 1;

/** How long typing may pause before edited requests are written to local storage. */
export const kSaveDelayMs = 400;

/** How many pages the back stack keeps. */
export const kHistoryLimit = 50;

export type AuthMethod = 'current-user' | 'impersonate' | 'bearer-token' | 'basic-auth';

export const kAuthMethodLabels: Record<AuthMethod, string> = {
  'current-user': 'Current User',
  impersonate: 'Impersonate',
  'bearer-token': 'Bearer Token',
  'basic-auth': 'Basic Auth',
};

const isAuthMethod = (v: unknown): v is AuthMethod => isString(v) && v in kAuthMethodLabels;

export interface InspectorTab {
  /** "t-", a base-36 time and five random base-36 characters. */
  id: string;
  endpointId: string;
}

export interface HeaderRow {
  name: string;
  value: string;
  enabled: boolean;
}

export type BodyMode = 'json' | 'form' | 'multipart';

export interface MultipartDraft {
  mode: BodyMode;
  parts: MultipartPart[];
}

/** A one-shot request for the Settings screen, consumed when it opens. */
export type ArchiveAction = 'export' | 'import' | 'backup' | 'restore';

const isTab = (v: unknown): v is InspectorTab => isRecord(v) && isString(v.id) && isString(v.endpointId);
const isTabList = (v: unknown): v is InspectorTab[] => Array.isArray(v) && v.every(isTab);
const isHeaderRow = (v: unknown): v is HeaderRow =>
  isRecord(v) && isString(v.name) && isString(v.value) && isBoolean(v.enabled);
const isHeaderRows = (v: unknown): v is HeaderRow[] => Array.isArray(v) && v.every(isHeaderRow);

/** The key of an endpoint's edited request: project ID, "::", method, "::", path. */
export function requestKey(projectID: string, method: string, path: string): string {
  return `${projectID}::${method}::${path}`;
}

/** The pin key of an endpoint: method, a space, path. */
export function pinKey(method: string, path: string): string {
  return `${method} ${path}`;
}

export function newTabId(now: number = Date.now()): string {
  let random = '';
  for (let i = 0; i < 5; i++) random += Math.floor(Math.random() * 36).toString(36);
  return `t-${now.toString(36)}${random}`;
}

function withoutKey<T>(record: Record<string, T>, key: string): Record<string, T> {
  if (!(key in record)) return record;
  const { [key]: _dropped, ...rest } = record;
  return rest;
}

export class UiStore {
  page = $state<Page>(kInitialPage);
  authMethod = $state<AuthMethod>('current-user');
  sidebarOpen = $state(true);
  compactToolbar = $state(false);

  /** Per project: the selected endpoint's ID. */
  selectedEndpoint = $state.raw<Record<string, string>>({});
  /** Per project: the open inspector tabs, in order. */
  tabs = $state.raw<Record<string, InspectorTab[]>>({});
  /** Per project: the active tab's ID. */
  activeTab = $state.raw<Record<string, string>>({});
  /** Per request key (see `requestKey`): the edited body. */
  requestBodies = $state.raw<Record<string, string>>({});
  /** Per request key: the edited header rows. */
  requestHeaders = $state.raw<Record<string, HeaderRow[]>>({});
  /** Per project: pinned endpoints as pin keys. */
  pins = $state.raw<Record<string, string[]>>({});
  /** Per project: the user's order of endpoint groups. */
  groupOrder = $state.raw<Record<string, string[]>>({});

  /**
   * Per request key: the body mode and multipart parts. They live while the
   * page is open (files are picked anew after a restart), and outlast
   * switching to another endpoint and back.
   */
  multipart = $state.raw<Record<string, MultipartDraft>>({});

  /** Pages to go back to, most recent last. */
  backStack = $state.raw<Page[]>([]);
  /** Pages to go forward to, most recent last. */
  forwardStack = $state.raw<Page[]>([]);

  paletteOpen = $state(false);
  authDrawerOpen = $state(false);
  addProjectOpen = $state(false);
  pendingArchiveAction = $state<ArchiveAction | null>(null);

  constructor() {
    this.restore();
    if (typeof window !== 'undefined') {
      window.addEventListener('pagehide', () => this.flush());
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') this.flush();
      });
    }
  }

  /** Goes to `page`; the current page goes on the back stack, the forward stack empties. */
  navigate(page: Page): void {
    if (page === this.page) return;
    this.backStack = [...this.backStack, this.page].slice(-kHistoryLimit);
    this.forwardStack = [];
    this.page = page;
    this.save();
  }

  back(): void {
    const previous = this.backStack.at(-1);
    if (previous === undefined) return;
    this.backStack = this.backStack.slice(0, -1);
    this.forwardStack = [...this.forwardStack, this.page];
    this.page = previous;
    this.save();
  }

  forward(): void {
    const next = this.forwardStack.at(-1);
    if (next === undefined) return;
    this.forwardStack = this.forwardStack.slice(0, -1);
    this.backStack = [...this.backStack, this.page].slice(-kHistoryLimit);
    this.page = next;
    this.save();
  }

  setAuthMethod(method: AuthMethod): void {
    this.authMethod = method;
    this.save();
  }

  toggleSidebar(): void {
    this.sidebarOpen = !this.sidebarOpen;
    this.save();
  }

  toggleCompactToolbar(): void {
    this.compactToolbar = !this.compactToolbar;
    this.save();
  }

  /**
   * Selects an endpoint of a project and shows it in a tab: its existing tab,
   * or a new one when it has none or `newTab` asks for one.
   */
  openEndpoint(projectID: string, endpointId: string, { newTab = false } = {}): void {
    const tabs = this.tabs[projectID] ?? [];
    let tab = newTab ? undefined : tabs.find((t) => t.endpointId === endpointId);
    if (!tab) {
      tab = { id: newTabId(), endpointId };
      this.tabs = { ...this.tabs, [projectID]: [...tabs, tab] };
    }
    this.activeTab = { ...this.activeTab, [projectID]: tab.id };
    this.selectedEndpoint = { ...this.selectedEndpoint, [projectID]: endpointId };
    this.save();
  }

  /**
   * Closes a tab: closing the active one activates the tab that moves into
   * its place, else the one before it, else none; the selection follows.
   */
  closeTab(projectID: string, tabId: string): void {
    const tabs = this.tabs[projectID] ?? [];
    const result = closeTab(tabs, this.activeTab[projectID] ?? '', tabId);
    this.tabs = { ...this.tabs, [projectID]: result.tabs };
    this.activeTab = { ...this.activeTab, [projectID]: result.activeId };
    const active = result.tabs.find((t) => t.id === result.activeId);
    this.selectedEndpoint = { ...this.selectedEndpoint, [projectID]: active?.endpointId ?? '' };
    this.save();
  }

  activateTab(projectID: string, tabId: string): void {
    const tab = (this.tabs[projectID] ?? []).find((t) => t.id === tabId);
    if (!tab) return;
    this.activeTab = { ...this.activeTab, [projectID]: tab.id };
    this.selectedEndpoint = { ...this.selectedEndpoint, [projectID]: tab.endpointId };
    this.save();
  }

  isPinned(projectID: string, key: string): boolean {
    return (this.pins[projectID] ?? []).includes(key);
  }

  togglePin(projectID: string, key: string): void {
    const pins = this.pins[projectID] ?? [];
    const next = pins.includes(key) ? pins.filter((p) => p !== key) : [...pins, key];
    this.pins = { ...this.pins, [projectID]: next };
    this.save();
  }

  setGroupOrder(projectID: string, order: string[]): void {
    this.groupOrder = { ...this.groupOrder, [projectID]: order };
    this.save();
  }

  setRequestBody(key: string, body: string): void {
    this.requestBodies = { ...this.requestBodies, [key]: body };
    this.saveSoon();
  }

  setRequestHeaders(key: string, rows: HeaderRow[]): void {
    this.requestHeaders = { ...this.requestHeaders, [key]: rows };
    this.saveSoon();
  }

  setMultipart(key: string, draft: MultipartDraft): void {
    this.multipart = { ...this.multipart, [key]: draft };
  }

  /**
   * Rewrites references to a renamed variable in the project's stored
   * bodies and header rows (names and values).
   */
  renameVariableInRequests(projectID: string, from: string, to: string): void {
    const prefix = `${projectID}::`;
    const bodies = { ...this.requestBodies };
    for (const [key, body] of Object.entries(bodies)) {
      if (key.startsWith(prefix)) bodies[key] = renameVariable(body, from, to);
    }
    const headers = { ...this.requestHeaders };
    for (const [key, rows] of Object.entries(headers)) {
      if (!key.startsWith(prefix)) continue;
      headers[key] = rows.map((r) => ({
        ...r,
        name: renameVariable(r.name, from, to),
        value: renameVariable(r.value, from, to),
      }));
    }
    this.requestBodies = bodies;
    this.requestHeaders = headers;
    this.save();
  }

  /** Forgets everything kept for a project that was removed. */
  dropProject(projectID: string): void {
    const prefix = `${projectID}::`;
    const withoutPrefix = <T>(record: Record<string, T>) =>
      Object.fromEntries(Object.entries(record).filter(([key]) => !key.startsWith(prefix)));
    this.selectedEndpoint = withoutKey(this.selectedEndpoint, projectID);
    this.tabs = withoutKey(this.tabs, projectID);
    this.activeTab = withoutKey(this.activeTab, projectID);
    this.requestBodies = withoutPrefix(this.requestBodies);
    this.requestHeaders = withoutPrefix(this.requestHeaders);
    this.multipart = withoutPrefix(this.multipart);
    this.pins = withoutKey(this.pins, projectID);
    this.groupOrder = withoutKey(this.groupOrder, projectID);
    this.save();
  }

  /** Asks the Settings screen to start an archive or backup action when it opens. */
  requestArchiveAction(action: ArchiveAction): void {
    this.pendingArchiveAction = action;
    this.navigate('settings');
  }

  /** Hands the pending archive action over once; null when none waits. */
  takePendingArchiveAction(): ArchiveAction | null {
    const action = this.pendingArchiveAction;
    this.pendingArchiveAction = null;
    return action;
  }

  #pendingSave: ReturnType<typeof setTimeout> | null = null;

  /**
   * Saves after typing pauses. Writing every stored body on each keystroke
   * costs more than a frame once many bodies are kept; the pending write is
   * made at once when the page is hidden or closed (see `flush`).
   */
  saveSoon(): void {
    if (this.#pendingSave !== null) return;
    this.#pendingSave = setTimeout(() => this.save(), kSaveDelayMs);
  }

  /** Makes a pending save now. */
  flush(): void {
    if (this.#pendingSave !== null) this.save();
  }

  save(): void {
    if (this.#pendingSave !== null) {
      clearTimeout(this.#pendingSave);
      this.#pendingSave = null;
    }
    writeVersioned(kUiStorageKey, kUiStorageVersion, {
      page: this.page,
      authMethod: this.authMethod,
      sidebarOpen: this.sidebarOpen,
      selectedEndpoint: this.selectedEndpoint,
      tabs: this.tabs,
      activeTab: this.activeTab,
      requestBodies: this.requestBodies,
      requestHeaders: this.requestHeaders,
      pins: this.pins,
      groupOrder: this.groupOrder,
      compactToolbar: this.compactToolbar,
    });
  }

  private restore(): void {
    const stored = readVersioned(kUiStorageKey, kUiStorageVersion);
    if (!stored) return;
    if (isPage(stored.page)) this.page = stored.page;
    if (isAuthMethod(stored.authMethod)) this.authMethod = stored.authMethod;
    if (isBoolean(stored.sidebarOpen)) this.sidebarOpen = stored.sidebarOpen;
    if (isBoolean(stored.compactToolbar)) this.compactToolbar = stored.compactToolbar;
    this.selectedEndpoint = recordOf(stored.selectedEndpoint, isString);
    this.tabs = recordOf(stored.tabs, isTabList);
    this.activeTab = recordOf(stored.activeTab, isString);
    this.requestBodies = recordOf(stored.requestBodies, isString);
    this.requestHeaders = recordOf(stored.requestHeaders, isHeaderRows);
    this.pins = recordOf(stored.pins, isStringArray);
    this.groupOrder = recordOf(stored.groupOrder, isStringArray);
  }
}
