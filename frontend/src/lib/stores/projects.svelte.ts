// The registered projects, the active one, and each project's framework
// detection. The backend keeps the active ID across restarts; this store keeps
// the page's copy and writes changes back.

import {
  DeleteProject,
  DetectProject,
  GetActiveProjectID,
  ListProjects,
  SaveProject,
  SetActiveProjectID,
} from '$lib/api/client';
import type { DetectionResult, Project, ProjectInput } from '$lib/api/types';
import { errorText } from './errors';
import { ProjectCache } from './project-cache.svelte';

export class ProjectsStore {
  list = $state.raw<Project[]>([]);
  /** "" when no project is active. */
  activeId = $state('');
  loaded = $state(false);
  readonly detections = new ProjectCache<DetectionResult>();

  active: Project | null = $derived(this.list.find((p) => p.id === this.activeId) ?? null);

  /**
   * Reads the projects and the stored active ID together. The active project
   * is the stored one while it still exists, else the first, else none; a
   * difference is written back. Rejects when the projects cannot be read.
   */
  async load(): Promise<void> {
    const [projects, storedId] = await Promise.all([ListProjects(), GetActiveProjectID()]);
    this.list = projects;
    const activeId = projects.some((p) => p.id === storedId) ? storedId : (projects[0]?.id ?? '');
    this.activeId = activeId;
    this.loaded = true;
    if (activeId !== storedId) await this.storeActive(activeId);
    void this.detectAll();
  }

  /** Reads the project records again (after a scan changed one, say). */
  async reload(): Promise<void> {
    try {
      this.list = await ListProjects();
    } catch (err) {
      console.warn('reloading projects failed:', err);
    }
  }

  /** Makes a project active and stores the choice; a failing store keeps the selection. */
  async select(projectID: string): Promise<void> {
    this.activeId = projectID;
    await this.storeActive(projectID);
  }

  /** Registers a project and makes it active; rejects with the backend's message. */
  async add(input: ProjectInput): Promise<Project> {
    const project = await SaveProject(input);
    this.list = [...this.list.filter((p) => p.id !== project.id), project];
    await this.select(project.id);
    void this.detect(project.id);
    return project;
  }

  /**
   * Unlinks a project. When it was the active one, the first remaining project
   * becomes active (none when none is left); the active ID is stored either way.
   * Rejects, changing nothing, when the backend refuses.
   */
  async remove(projectID: string): Promise<void> {
    await DeleteProject(projectID);
    this.list = this.list.filter((p) => p.id !== projectID);
    this.detections.drop(projectID);
    if (this.activeId === projectID || !this.list.some((p) => p.id === this.activeId)) {
      this.activeId = this.list[0]?.id ?? '';
    }
    await this.storeActive(this.activeId);
  }

  private async storeActive(projectID: string): Promise<void> {
    try {
      await SetActiveProjectID(projectID);
    } catch (err) {
      console.warn('storing the active project failed:', errorText(err));
    }
  }

  private async detectAll(): Promise<void> {
    await Promise.all(this.list.map((p) => this.detect(p.id)));
  }

  private async detect(projectID: string): Promise<void> {
    try {
      this.detections.set(projectID, await DetectProject(projectID));
    } catch (err) {
      console.warn(`detecting the framework of ${projectID} failed:`, err);
    }
  }
}
