import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import type { Project } from '$lib/api/types';
import { Shell } from './shell.svelte';

vi.mock('$lib/api/client');

const events = vi.hoisted(() => ({ listeners: new Map<string, (...data: unknown[]) => void>() }));
vi.mock('$lib/api/events', () => ({
  subscribe: (name: string, listener: (...data: unknown[]) => void) => {
    events.listeners.set(name, listener);
    return () => events.listeners.delete(name);
  },
}));

const api = vi.mocked(client);

function emit(name: string, ...data: unknown[]) {
  const listener = events.listeners.get(name);
  if (!listener) throw new Error(`nobody listens to ${name}`);
  listener(...data);
}

function project(id: string): Project {
  return {
    id,
    name: id,
    path: '/srv/' + id,
    framework: 'laravel',
    frameworkVersion: '',
    status: 'connected',
    apiFilterMode: 'auto',
    apiFilterValue: '',
    baseUrl: '',
    createdAt: '',
    updatedAt: '',
  };
}

let detach: () => void = () => {};

async function startShell(projects: Project[]): Promise<Shell> {
  api.ListProjects.mockResolvedValue(projects);
  api.GetActiveProjectID.mockResolvedValue(projects[0]?.id ?? '');
  const shell = new Shell();
  detach = shell.attach();
  await shell.start();
  return shell;
}

function press(key: string, { code = '', target = document.body, ...mods }: Partial<KeyboardEventInit> & { target?: HTMLElement } = {}) {
  const event = new KeyboardEvent('keydown', { key, code, ctrlKey: true, bubbles: true, cancelable: true, ...mods });
  let handled = false;
  const listener = (e: KeyboardEvent) => (handled = shellUnderTest.handleKeydown(e));
  target.addEventListener('keydown', listener);
  target.dispatchEvent(event);
  target.removeEventListener('keydown', listener);
  return { handled, prevented: event.defaultPrevented };
}

let shellUnderTest: Shell;

beforeEach(() => {
  vi.resetAllMocks();
  localStorage.clear();
  events.listeners.clear();
  api.AppVersion.mockResolvedValue('0.1.0');
  api.CheckForUpdates.mockResolvedValue(null);
  api.SetActiveProjectID.mockResolvedValue(undefined);
  api.DetectProject.mockResolvedValue({ detected: true, confidence: 0.8 });
  api.ListEndpoints.mockResolvedValue([{ id: 'a#0', method: 'GET', path: '/api/a', source: {}, authRole: 'login' }]);
  api.ListProjectAccounts.mockResolvedValue([]);
  api.GetProjectAuth.mockResolvedValue(null);
  api.GetProjectStatsReport.mockResolvedValue({ cards: [] });
});

afterEach(() => detach());

describe('menu events', () => {
  it.each(['menu:sync', 'menu:export-openapi', 'menu:mock-start'])('%s does nothing without an active project', async (name) => {
    const shell = await startShell([]);

    emit(name);
    await Promise.resolve();

    expect(api.ScanWorkspace).not.toHaveBeenCalled();
    expect(api.SaveOpenAPIToFile).not.toHaveBeenCalled();
    expect(api.StartMockServer).not.toHaveBeenCalled();
    expect(shell.toasts.items).toEqual([]);
  });

  it('rescans the active project on menu:sync', async () => {
    api.ScanWorkspace.mockResolvedValue([]);
    await startShell([project('a')]);
    await vi.waitFor(() => expect(api.ListEndpoints).toHaveBeenCalled());

    emit('menu:sync');

    await vi.waitFor(() => expect(api.ScanWorkspace).toHaveBeenCalledWith('a'));
  });

  it.each([
    { name: 'a saved file', answer: () => Promise.resolve('/tmp/a-openapi.json'), toasts: ['OpenAPI saved: /tmp/a-openapi.json'] },
    { name: 'a cancelled dialog', answer: () => Promise.resolve(''), toasts: [] },
    { name: 'a failure', answer: () => Promise.reject(new Error('write: permission denied')), toasts: ['Export failed'] },
  ])('toasts the OpenAPI export after $name', async ({ answer, toasts }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    api.SaveOpenAPIToFile.mockImplementation(answer);
    const shell = await startShell([project('a')]);

    emit('menu:export-openapi');

    await vi.waitFor(() => expect(api.SaveOpenAPIToFile).toHaveBeenCalledWith('a'));
    await vi.waitFor(() => expect(shell.toasts.items.map((t) => t.text)).toEqual(toasts));
  });

  it('starts the mock server on port 4001 and stops it', async () => {
    api.StartMockServer.mockResolvedValue({ running: true, port: 4001, url: 'http://localhost:4001', startedAt: '', requestCount: 0 });
    api.StopMockServer.mockResolvedValue(undefined);
    const shell = await startShell([project('a')]);

    emit('menu:mock-start');
    await vi.waitFor(() => expect(shell.mock.running).toBe(true));
    emit('menu:mock-stop');
    await vi.waitFor(() => expect(shell.mock.running).toBe(false));

    expect(api.StartMockServer).toHaveBeenCalledWith('a', 4001);
    expect(shell.toasts.items.map((t) => t.text)).toEqual(['Mock server started', 'Mock server stopped']);
  });

  it.each([
    { event: 'menu:backup-db', action: 'backup' },
    { event: 'menu:restore-db', action: 'restore' },
    { event: 'menu:export-norvale', action: 'export' },
    { event: 'menu:import-norvale', action: 'import' },
  ])('$event switches to Settings with the pending action $action', async ({ event, action }) => {
    const shell = await startShell([project('a')]);
    expect(shell.ui.page).toBe('inspector');

    emit(event);

    expect(shell.ui.page).toBe('settings');
    expect(shell.ui.takePendingArchiveAction()).toBe(action);
  });

  it('opens the overlays, flips the compact toolbar and navigates to known pages only', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const shell = await startShell([project('a')]);

    emit('menu:new-project');
    emit('menu:command-palette');
    emit('menu:auth-drawer');
    emit('menu:toggle-compact-toolbar');
    emit('menu:navigate', 'changelog');
    emit('menu:navigate', 'reports');

    expect(shell.ui.addProjectOpen).toBe(true);
    expect(shell.ui.paletteOpen).toBe(true);
    expect(shell.ui.authDrawerOpen).toBe(true);
    expect(shell.ui.compactToolbar).toBe(true);
    expect(shell.ui.page).toBe('changelog');
  });
});

describe('keyboard shortcuts', () => {
  beforeEach(async () => {
    localStorage.setItem('norvale:ui', JSON.stringify({ version: 1, page: 'dashboard' }));
    shellUnderTest = await startShell([project('a')]);
  });

  it('Command-2 twice then Command-[ returns to the page before, Command-] goes forward again', () => {
    const ui = shellUnderTest.ui;
    press('2', { code: 'Digit2' });
    press('2', { code: 'Digit2' });
    expect(ui.page).toBe('inspector');
    expect(ui.backStack).toEqual(['dashboard']);

    expect(press('[', { code: 'BracketLeft' }).prevented).toBe(true);
    expect(ui.page).toBe('dashboard');
    press(']', { code: 'BracketRight', ctrlKey: false, metaKey: true });
    expect(ui.page).toBe('inspector');
  });

  it.each([
    { key: '1', code: 'Digit1', page: 'dashboard' },
    { key: '3', code: 'Digit3', page: 'collections' },
    { key: '4', code: 'Digit4', page: 'scratch' },
    { key: '5', code: 'Digit5', page: 'changelog' },
    { key: ',', code: 'Comma', page: 'settings' },
  ])('Command-$key opens $page', ({ key, code, page }) => {
    shellUnderTest.ui.navigate('inspector');
    expect(press(key, { code }).handled).toBe(true);
    expect(shellUnderTest.ui.page).toBe(page);
  });

  it('leaves the brackets to a text field that has the focus', () => {
    const ui = shellUnderTest.ui;
    ui.navigate('inspector');
    const input = document.createElement('input');
    document.body.append(input);

    const { handled, prevented } = press('[', { code: 'BracketLeft', target: input });

    expect(handled).toBe(false);
    expect(prevented).toBe(false);
    expect(ui.page).toBe('inspector');
    // Page shortcuts still work from the field.
    press('1', { code: 'Digit1', target: input });
    expect(ui.page).toBe('dashboard');
    input.remove();
  });

  it('opens and closes the command palette with Command-K and Command-P', () => {
    press('k', { code: 'KeyK' });
    expect(shellUnderTest.ui.paletteOpen).toBe(true);
    press('k', { code: 'KeyK' });
    expect(shellUnderTest.ui.paletteOpen).toBe(false);
    press('p', { code: 'KeyP' });
    expect(shellUnderTest.ui.paletteOpen).toBe(true);
  });

  it.each([
    { name: 'without Command or Control', init: { key: '2', code: 'Digit2', ctrlKey: false } },
    { name: 'with Shift', init: { key: '@', code: 'Digit2', shiftKey: true } },
    { name: 'with Alt', init: { key: '2', code: 'Digit2', altKey: true } },
    { name: 'an unbound key', init: { key: 'j', code: 'KeyJ' } },
  ])('ignores a key $name', ({ init }) => {
    const { key, ...rest } = init;
    expect(press(key, rest).handled).toBe(false);
    expect(shellUnderTest.ui.page).toBe('dashboard');
  });
});

describe('removing a project', () => {
  it('drops every cached item of the project', async () => {
    api.DeleteProject.mockResolvedValue(undefined);
    const shell = await startShell([project('a'), project('b')]);
    await vi.waitFor(() => expect(shell.endpoints.state('a').status).toBe('ready'));
    shell.ui.openEndpoint('a', 'a#0');
    shell.ui.pins = { a: ['GET /api/a'] };
    shell.mock.setRouting('a', true);

    await shell.removeProject('a');

    expect(shell.projects.activeId).toBe('b');
    expect(shell.endpoints.list('a')).toEqual([]);
    expect(shell.endpoints.state('a').status).toBe('idle');
    expect(shell.ui.selectedEndpoint).toEqual({});
    expect(shell.ui.tabs).toEqual({});
    expect(shell.ui.pins).toEqual({});
    expect(shell.mock.routing).toEqual({});
    expect(api.SetActiveProjectID).toHaveBeenLastCalledWith('b');
  });

  it('toasts the refusal and keeps the project', async () => {
    api.DeleteProject.mockRejectedValue(new Error('project not found'));
    const shell = await startShell([project('a')]);

    await shell.removeProject('a');

    expect(shell.projects.list).toHaveLength(1);
    expect(shell.toasts.items.map((t) => t.text)).toEqual(['project not found']);
  });
});

describe('start-up', () => {
  it('shows the empty state without projects, except on Settings', async () => {
    const shell = await startShell([]);
    expect(shell.showEmptyState).toBe(true);
    shell.ui.navigate('mock');
    expect(shell.showEmptyState).toBe(true);
    shell.ui.navigate('settings');
    expect(shell.showEmptyState).toBe(false);
  });

  it('loads the active project’s endpoints, accounts, login and statistics', async () => {
    await startShell([project('a'), project('b')]);
    await vi.waitFor(() => expect(api.GetProjectStatsReport).toHaveBeenCalledWith('a'));
    expect(api.ListEndpoints).toHaveBeenCalledWith('a');
    expect(api.ListProjectAccounts).toHaveBeenCalledWith('a');
    expect(api.GetProjectAuth).toHaveBeenCalledWith('a');
    expect(api.ListEndpoints).not.toHaveBeenCalledWith('b');
  });
});
