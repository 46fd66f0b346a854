import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import type { Project } from '$lib/api/types';
import { ProjectsStore } from './projects.svelte';

vi.mock('$lib/api/client');

const api = vi.mocked(client);

function project(id: string): Project {
  return {
    id,
    name: 'Project ' + id,
    path: '/srv/' + id,
    framework: 'laravel',
    frameworkVersion: '',
    status: 'connected',
    apiFilterMode: 'auto',
    apiFilterValue: '',
    baseUrl: '',
    createdAt: '2025-01-01T00:00:00Z',
    updatedAt: '2025-01-01T00:00:00Z',
  };
}

beforeEach(() => {
  vi.resetAllMocks();
  api.SetActiveProjectID.mockResolvedValue(undefined);
  api.DeleteProject.mockResolvedValue(undefined);
  api.DetectProject.mockResolvedValue({ detected: true, confidence: 0.8 });
});

describe('ProjectsStore.load', () => {
  it.each([
    { name: 'the stored project while it exists', ids: ['a', 'b'], stored: 'b', active: 'b', stores: [] },
    { name: 'the first project when the stored one is gone', ids: ['a', 'b'], stored: 'x', active: 'a', stores: ['a'] },
    { name: 'the first project when none is stored', ids: ['a'], stored: '', active: 'a', stores: ['a'] },
    { name: 'none when there is no project, storing empty text', ids: [], stored: 'x', active: '', stores: [''] },
    { name: 'none, storing nothing, when neither exists', ids: [], stored: '', active: '', stores: [] },
  ])('makes active $name', async ({ ids, stored, active, stores }) => {
    api.ListProjects.mockResolvedValue(ids.map(project));
    api.GetActiveProjectID.mockResolvedValue(stored);
    const store = new ProjectsStore();

    await store.load();

    expect(store.activeId).toBe(active);
    expect(store.active?.id ?? '').toBe(active);
    expect(api.SetActiveProjectID.mock.calls).toEqual(stores.map((id) => [id]));
  });

  it('asks for the framework detection of every project', async () => {
    api.ListProjects.mockResolvedValue([project('a'), project('b')]);
    api.GetActiveProjectID.mockResolvedValue('a');
    const store = new ProjectsStore();

    await store.load();

    await vi.waitFor(() => expect(store.detections.get('b')).toEqual({ detected: true, confidence: 0.8 }));
    expect(api.DetectProject.mock.calls).toEqual([['a'], ['b']]);
  });
});

describe('ProjectsStore.remove', () => {
  async function loaded(ids: string[], active: string) {
    api.ListProjects.mockResolvedValue(ids.map(project));
    api.GetActiveProjectID.mockResolvedValue(active);
    const store = new ProjectsStore();
    await store.load();
    api.SetActiveProjectID.mockClear();
    return store;
  }

  it.each([
    { name: 'the active project makes the first remaining one active', ids: ['a', 'b', 'c'], active: 'b', remove: 'b', then: 'a' },
    { name: 'the first, active, project makes the next one active', ids: ['a', 'b'], active: 'a', remove: 'a', then: 'b' },
    { name: 'another project keeps the active one', ids: ['a', 'b', 'c'], active: 'c', remove: 'a', then: 'c' },
    { name: 'the last project leaves none active', ids: ['a'], active: 'a', remove: 'a', then: '' },
  ])('removing $name and stores it', async ({ ids, active, remove, then }) => {
    const store = await loaded(ids, active);

    await store.remove(remove);

    expect(api.DeleteProject).toHaveBeenCalledWith(remove);
    expect(store.list.map((p) => p.id)).toEqual(ids.filter((id) => id !== remove));
    expect(store.activeId).toBe(then);
    expect(api.SetActiveProjectID.mock.calls).toEqual([[then]]);
  });

  it('changes nothing when the backend refuses', async () => {
    const store = await loaded(['a', 'b'], 'a');
    api.DeleteProject.mockRejectedValue(new Error('project not found'));

    await expect(store.remove('a')).rejects.toThrow('project not found');

    expect(store.list.map((p) => p.id)).toEqual(['a', 'b']);
    expect(store.activeId).toBe('a');
    expect(api.SetActiveProjectID).not.toHaveBeenCalled();
  });
});

describe('ProjectsStore.select', () => {
  it('keeps the selection when storing it fails', async () => {
    api.SetActiveProjectID.mockRejectedValue(new Error('database is locked'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = new ProjectsStore();
    store.list = [project('a'), project('b')];

    await store.select('b');

    expect(store.activeId).toBe('b');
  });
});
