// The add-project dialog's flow: choose a folder, inspect it, let the user
// settle how API routes are recognised, then register the project and wire
// up the login and logout routes the inspection found.

import {
  Drivers,
  InspectProject,
  PreviewAPIRoutes,
  SelectProjectFolder,
  UpdateProjectAuthRoutes,
} from '$lib/api/client';
import type { APIDetection, Endpoint, Project, ProjectInfo, ProjectInput } from '$lib/api/types';
import { errorText } from './errors';

/** Frameworks whose projects can be added today. */
export const kSupportedFrameworks: ReadonlySet<string> = new Set(['laravel']);

export type RuleMode = 'auto' | 'middleware' | 'prefix' | 'all';

export type AddStep = 'start' | 'choosing' | 'exists' | 'inspecting' | 'ready' | 'saving';

/** How long after the last change of the rule its preview runs. */
export const kPreviewDelayMs = 350;

export const kProgressSteps = ['Detect framework', 'Scan routes', 'Filter API routes', 'Resolve middleware'] as const;

/** When each progress step ticks off after the one before; a display only. */
export const kProgressDelaysMs = [120, 420, 280, 260] as const;

const kFrameworkNames: Record<string, string> = { laravel: 'Laravel' };

export function frameworkName(framework: string): string {
  if (!framework) return 'Unknown';
  return kFrameworkNames[framework] ?? framework.charAt(0).toUpperCase() + framework.slice(1);
}

function asRuleMode(mode: string): RuleMode {
  return mode === 'middleware' || mode === 'prefix' || mode === 'all' ? mode : 'auto';
}

/** What registering needs from the rest of the page. */
export interface AddProjectTarget {
  /** Registers the project and makes it active; rejects with the backend's message. */
  add(input: ProjectInput): Promise<Project>;
  /**
   * Scans the project through the page's endpoint cache, so the load that
   * the new active project starts shares the scan; null when it failed.
   */
  scan(projectID: string): Promise<Endpoint[] | null>;
  /** The project record changed in the backend. */
  changed(projectID: string): void;
  /** The project already registered for a folder, if any. */
  existing?(path: string): Project | null;
}

/** Folder paths compared without trailing separators. */
export function samePath(a: string, b: string): boolean {
  const trim = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  return trim(a) === trim(b);
}

type Sleep = (ms: number) => Promise<void>;
const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class AddProjectFlow {
  step = $state<AddStep>('start');
  drivers = $state.raw<string[]>([]);
  info = $state.raw<ProjectInfo | null>(null);
  /** The latest detection: the inspection's, then each preview's. */
  detection = $state.raw<APIDetection | null>(null);
  mode = $state<RuleMode>('auto');
  value = $state('');
  baseUrl = $state('');
  /** How many progress steps have ticked off. */
  progress = $state(0);
  previewing = $state(false);
  /** The message of the last failure, shown in the dialog. */
  error = $state('');
  /** The registered project of a folder chosen again. */
  existingProject = $state.raw<Project | null>(null);

  readonly #target: AddProjectTarget;
  readonly #sleep: Sleep;
  // Each flow run gets a number; late answers of an abandoned run are dropped.
  #run = 0;
  // The rule was changed since the last detection: what is shown must be
  // what is saved, so a save previews it first.
  #ruleChanged = false;
  #previewTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(target: AddProjectTarget, { sleep = realSleep }: { sleep?: Sleep } = {}) {
    this.#target = target;
    this.#sleep = sleep;
  }

  get supported(): boolean {
    return !!this.info && kSupportedFrameworks.has(this.info.framework) && this.info.detection.detected;
  }

  get apiCount(): number {
    return this.detection?.count ?? 0;
  }

  get totalCount(): number {
    return this.detection?.totalCount ?? 0;
  }

  get canAdd(): boolean {
    return this.step === 'ready' && this.supported && this.apiCount > 0;
  }

  /** Back to the first step, with the supported frameworks listed. */
  reset(): void {
    this.#run++;
    this.step = 'start';
    this.info = null;
    this.detection = null;
    this.mode = 'auto';
    this.value = '';
    this.baseUrl = '';
    this.progress = 0;
    this.previewing = false;
    this.error = '';
    this.existingProject = null;
    this.#ruleChanged = false;
    void this.loadDrivers();
  }

  /** Asks for a folder; a cancel returns to the start. */
  async chooseFolder(): Promise<void> {
    const run = ++this.#run;
    this.step = 'choosing';
    this.error = '';
    let path: string;
    try {
      path = await SelectProjectFolder();
    } catch (err) {
      if (run !== this.#run) return;
      this.error = errorText(err);
      this.step = this.info ? 'ready' : 'start';
      return;
    }
    if (run !== this.#run) return;
    if (!path) {
      this.step = 'start';
      this.info = null;
      this.detection = null;
      return;
    }
    // Saving the same folder again would overwrite the project's settings.
    const existing = this.#target.existing?.(path) ?? null;
    if (existing) {
      this.existingProject = existing;
      this.step = 'exists';
      return;
    }
    this.existingProject = null;
    await this.inspect(path, run);
  }

  private async inspect(path: string, run: number): Promise<void> {
    this.step = 'inspecting';
    this.progress = 0;
    let info: ProjectInfo;
    try {
      info = await InspectProject(path);
    } catch (err) {
      if (run !== this.#run) return;
      this.error = errorText(err);
      this.step = 'start';
      return;
    }
    if (run !== this.#run) return;
    this.info = info;
    this.detection = info.apiDetection;
    this.mode = asRuleMode(info.apiDetection?.mode ?? 'auto');
    this.value = info.apiDetection?.value ?? '';
    this.baseUrl = '';
    for (const delay of kProgressDelaysMs) {
      await this.#sleep(delay);
      if (run !== this.#run) return;
      this.progress++;
    }
    this.step = 'ready';
  }

  /** Chooses how API routes are recognised; the count follows shortly after. */
  setMode(mode: RuleMode): void {
    this.mode = mode;
    this.ruleChanged();
  }

  setValue(value: string): void {
    this.value = value;
    this.ruleChanged();
  }

  private ruleChanged(): void {
    this.#ruleChanged = true;
    if (this.#previewTimer) clearTimeout(this.#previewTimer);
    this.#previewTimer = setTimeout(() => {
      this.#previewTimer = null;
      void this.preview();
    }, kPreviewDelayMs);
  }

  /** Counts the routes the chosen rule keeps. */
  async preview(): Promise<void> {
    const info = this.info;
    if (!info) return;
    if (this.#previewTimer) {
      clearTimeout(this.#previewTimer);
      this.#previewTimer = null;
    }
    const run = this.#run;
    this.previewing = true;
    this.error = '';
    this.#ruleChanged = false;
    try {
      const detection = await PreviewAPIRoutes(info.path, this.mode, this.mode === 'all' ? '' : this.value.trim());
      // A newer change of the rule makes this answer stale.
      if (run === this.#run && !this.#ruleChanged) this.detection = detection;
    } catch (err) {
      if (run === this.#run) this.error = errorText(err);
    } finally {
      if (run === this.#run) this.previewing = false;
    }
  }

  /** The project as it will be saved. */
  projectInput(): ProjectInput | null {
    const info = this.info;
    if (!info) return null;
    // The rule the latest detection settled on, else the chosen one.
    const mode = this.detection?.mode || this.mode;
    const value = this.detection ? this.detection.value : this.value.trim();
    return {
      id: '',
      name: info.name,
      path: info.path,
      framework: info.framework || 'other',
      frameworkVersion: info.frameworkVersion ?? '',
      apiFilterMode: mode,
      apiFilterValue: value ?? '',
      baseUrl: this.baseUrl.trim() || info.defaultBaseUrl,
    };
  }

  /**
   * Registers the project (it becomes active) and, when login or logout
   * routes were detected, scans it and stores them as its auth routes.
   * Resolves true when the dialog may close; on failure the message is kept
   * and the flow returns to the ready step.
   */
  async confirm(): Promise<boolean> {
    if (this.#ruleChanged || this.#previewTimer) await this.preview();
    const input = this.projectInput();
    if (!input || !this.canAdd) return false;
    const detection = this.detection;
    this.step = 'saving';
    this.error = '';
    let project: Project;
    try {
      project = await this.#target.add(input);
    } catch (err) {
      this.error = errorText(err);
      this.step = 'ready';
      return false;
    }
    if (detection?.loginRoute || detection?.logoutRoute) {
      await this.linkAuthRoutes(project.id, detection.loginRoute ?? '', detection.logoutRoute ?? '');
    }
    return true;
  }

  private async linkAuthRoutes(projectID: string, loginRoute: string, logoutRoute: string): Promise<void> {
    try {
      const endpoints = await this.#target.scan(projectID);
      if (!endpoints) return;
      const idOf = (route: string) =>
        route ? (endpoints.find((e) => `${e.method} ${e.path}` === route)?.id ?? '') : '';
      const loginId = idOf(loginRoute);
      const logoutId = idOf(logoutRoute);
      if (!loginId && !logoutId) return;
      await UpdateProjectAuthRoutes(projectID, loginId, logoutId, '');
      this.#target.changed(projectID);
    } catch (err) {
      // The project is registered; the user can set the routes from the toolbar.
      console.warn('setting the detected auth routes failed:', err);
    }
  }

  private async loadDrivers(): Promise<void> {
    try {
      this.drivers = await Drivers();
    } catch (err) {
      console.warn('listing the framework drivers failed:', err);
    }
  }
}
