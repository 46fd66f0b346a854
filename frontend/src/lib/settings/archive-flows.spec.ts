import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import { ProjectsStore } from '$lib/stores/projects.svelte';
import { ToastStore } from '$lib/stores/toasts.svelte';
import { ArchiveFlows, kRelaunchDelayMs } from './archive-flows.svelte';

vi.mock('$lib/api/client');
const api = vi.mocked(client);

function setup(activeId = 'p1') {
  const projects = new ProjectsStore();
  projects.activeId = activeId;
  const toasts = new ToastStore();
  return { projects, toasts, flows: new ArchiveFlows(projects, toasts) };
}
const texts = (toasts: ToastStore) => toasts.items.map((t) => `${t.kind}: ${t.text}`);

beforeEach(() => {
  vi.resetAllMocks();
  api.ListProjects.mockResolvedValue([]);
  api.SetActiveProjectID.mockResolvedValue(undefined);
  api.RelaunchApplication.mockResolvedValue(undefined);
});
afterEach(() => vi.useRealTimers());

describe('ArchiveFlows', () => {
  it('exports the active project without secrets or history, sealed with the passphrase', async () => {
    api.ExportProjectArchive.mockResolvedValue({ path: '/home/u/shop.norvale' });
    const { flows, toasts } = setup();
    flows.start('export');
    expect(flows.dialog).toBe('export');

    await flows.submit('secret-1');
    expect(api.ExportProjectArchive).toHaveBeenCalledWith({
      projectId: 'p1',
      includeSecrets: false,
      includeHistory: false,
      passphrase: 'secret-1',
    });
    expect(flows.dialog).toBeNull();
    expect(texts(toasts)).toEqual(['success: Exported: /home/u/shop.norvale']);
  });

  it('says nothing when the save dialog is cancelled, and refuses an export without a project', async () => {
    api.ExportProjectArchive.mockResolvedValue({ path: '' });
    const { flows, toasts } = setup();
    flows.exportProject();
    await flows.submit('');
    expect(flows.dialog).toBeNull();
    expect(texts(toasts)).toEqual([]);

    const none = setup('');
    none.flows.start('export');
    expect(none.flows.dialog).toBeNull();
    expect(texts(none.toasts)).toEqual(['error: No active project']);
  });

  it('keeps the dialog open and rejects with the backend error', async () => {
    api.BackupDatabase.mockRejectedValue(new Error('backup database: disk full'));
    const { flows, toasts } = setup();
    flows.backup();
    await expect(flows.submit('')).rejects.toThrow('backup database: disk full');
    expect(flows.dialog).toBe('backup');
    expect(texts(toasts)).toEqual([]);
  });

  it('imports a sealed archive after its passphrase and makes the new project active', async () => {
    api.ImportProjectArchive.mockResolvedValue({ newProjectId: '', projectName: '', needsPassphrase: true });
    api.FinishProjectImport.mockResolvedValue({
      newProjectId: 'p9',
      projectName: 'Shop',
      needsPassphrase: false,
      secretsNote: '2 secrets were dropped',
    });
    const { flows, projects, toasts } = setup();
    await flows.importArchive();
    expect(flows.dialog).toBe('import');
    expect(texts(toasts)).toEqual([]);

    await flows.submit('open-sesame');
    expect(api.FinishProjectImport).toHaveBeenCalledWith({ passphrase: 'open-sesame' });
    expect(api.ListProjects).toHaveBeenCalled();
    expect(projects.activeId).toBe('p9');
    expect(api.SetActiveProjectID).toHaveBeenCalledWith('p9');
    expect(texts(toasts)).toEqual(['success: Imported "Shop"', 'error: 2 secrets were dropped']);
  });

  it.each([
    { name: 'a cancelled file dialog', answer: null, toasts: [] },
    { name: 'a refused archive', answer: new Error('archive: manifest missing'), toasts: ['error: archive: manifest missing'] },
  ])('imports nothing after $name', async ({ answer, toasts: expected }) => {
    if (answer instanceof Error) api.ImportProjectArchive.mockRejectedValue(answer);
    else api.ImportProjectArchive.mockResolvedValue(answer);
    const { flows, toasts } = setup();
    await flows.importArchive();
    expect(flows.dialog).toBeNull();
    expect(flows.busy).toBe(false);
    expect(texts(toasts)).toEqual(expected);
  });

  it('asks before a restore, stages a sealed backup and relaunches a moment later', async () => {
    vi.useFakeTimers();
    api.RestoreDatabaseFromBackup.mockResolvedValue({ needsPassphrase: true });
    api.FinishDatabaseRestore.mockResolvedValue({ needsPassphrase: false, path: '/b.norvale-db' });
    const { flows, toasts } = setup();
    flows.start('restore');
    expect(flows.askingRestore).toBe(true);
    expect(api.RestoreDatabaseFromBackup).not.toHaveBeenCalled();

    await flows.confirmRestore();
    expect(flows.dialog).toBe('restore');
    await flows.submit('open-sesame');
    expect(texts(toasts)).toEqual(['success: Backup staged. Relaunching…']);
    vi.advanceTimersByTime(kRelaunchDelayMs - 1);
    expect(api.RelaunchApplication).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(api.RelaunchApplication).toHaveBeenCalledOnce();
  });
});
