import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import type { Project } from '$lib/api/types';
import App from './App.svelte';

vi.mock('$lib/api/client');
// The menu's events, delivered by the tests through `emit`.
const listeners = vi.hoisted(() => new Map<string, (...data: unknown[]) => void>());
vi.mock('$lib/api/events', () => ({
  subscribe: (name: string, listener: (...data: unknown[]) => void) => {
    listeners.set(name, listener);
    return () => listeners.delete(name);
  },
}));
const emit = (name: string) => listeners.get(name)!();
vi.mock('$lib/api/transport', () => ({ answerDialog: vi.fn(), tokenMissing: false, kMissingToken: 'missing or wrong token' }));

const api = vi.mocked(client);

// jsdom lays nothing out, so it has no scrolling either.
Element.prototype.scrollIntoView ??= () => {};
// Nor does it measure: the list's viewport size stays unknown.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

function project(id: string, extra: Partial<Project> = {}): Project {
  return {
    id,
    name: 'shop-' + id,
    path: '/srv/shop-' + id,
    framework: 'laravel',
    frameworkVersion: '',
    status: 'connected',
    apiFilterMode: 'auto',
    apiFilterValue: '',
    baseUrl: '',
    createdAt: '',
    updatedAt: '',
    ...extra,
  };
}

function withProjects(projects: Project[]) {
  api.ListProjects.mockResolvedValue(projects);
  api.GetActiveProjectID.mockResolvedValue(projects[0]?.id ?? '');
}

beforeEach(() => {
  vi.resetAllMocks();
  localStorage.clear();
  api.AppVersion.mockResolvedValue('0.1.0-beta.2');
  api.AppPlatform.mockResolvedValue('linux · amd64');
  api.AppChannel.mockResolvedValue('stable');
  api.CheckForUpdates.mockResolvedValue(null);
  api.SetActiveProjectID.mockResolvedValue(undefined);
  api.DetectProject.mockResolvedValue({ detected: true, confidence: 0.8 });
  api.ListEndpoints.mockResolvedValue([
    { id: 'a#0', method: 'GET', path: '/api/users', source: {} },
    { id: 'a#1', method: 'POST', path: '/api/login', source: {}, authRole: 'login' },
  ]);
  api.ListProjectAccounts.mockResolvedValue([]);
  api.GetProjectAuth.mockResolvedValue(null);
  api.GetProjectStatsReport.mockResolvedValue({ cards: [] });
  api.Drivers.mockResolvedValue(['laravel']);
  api.ListCollections.mockResolvedValue([]);
  withProjects([]);
});

describe('App build information', () => {
  it('shows version, platform and channel of the build under Settings', async () => {
    render(App);
    await fireEvent.click(await screen.findByTestId('rail-settings'));
    await fireEvent.click(await screen.findByTestId('settings-about'));

    expect((await screen.findByTestId('app-version')).textContent).toBe('0.1.0-beta.2');
    expect(screen.getByTestId('app-platform').textContent).toBe('linux · amd64');
    expect(screen.getByTestId('app-channel').textContent).toBe('stable');
    expect(screen.getByTestId('app-info').textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Version 0.1.0-beta.2 stable channel Platformlinux · amd64',
    );
  });

  it('shows the backend error text when the build information cannot be read', async () => {
    api.AppChannel.mockRejectedValue(new Error('storage not open'));
    render(App);
    await fireEvent.click(await screen.findByTestId('rail-settings'));
    await fireEvent.click(await screen.findByTestId('settings-about'));

    expect((await screen.findByRole('alert')).textContent).toBe('storage not open');
    expect(screen.queryByTestId('app-version')).toBeNull();
  });
});

describe('App archive menu actions', () => {
  it('opens the section of a menu action and starts it', async () => {
    withProjects([project('a')]);
    render(App);
    await screen.findByText('shop-a');

    emit('menu:backup-db');
    expect((await screen.findByTestId('passphrase-dialog')).textContent).toContain('Encrypt backup?');
    expect(screen.getByTestId('settings-backup').getAttribute('aria-current')).toBe('page');
    await fireEvent.click(within(screen.getByTestId('passphrase-dialog')).getByText('Cancel'));

    emit('menu:export-norvale');
    expect((await screen.findByTestId('passphrase-dialog')).textContent).toContain('Encrypt project archive?');
    expect(screen.getByTestId('settings-archives').getAttribute('aria-current')).toBe('page');
  });

  it('refuses the export without an active project', async () => {
    render(App);
    await screen.findByTestId('empty-state');
    emit('menu:export-norvale');
    expect((await screen.findByRole('alert')).textContent).toContain('No active project');
    expect(screen.queryByTestId('passphrase-dialog')).toBeNull();
  });
});

describe('App frame', () => {
  it('shows the empty state without projects, and the add-project dialog from it', async () => {
    render(App);

    const empty = await screen.findByTestId('empty-state');
    expect(within(empty).getByText('No project yet')).toBeTruthy();
    expect(within(empty).getByText('Currently supports Laravel · more frameworks coming')).toBeTruthy();

    await fireEvent.click(screen.getByTestId('empty-add-project'));

    const dialog = await screen.findByTestId('add-project-dialog');
    expect(within(dialog).getByText('Choose folder')).toBeTruthy();
    expect(await within(dialog).findByText('Laravel')).toBeTruthy();
    expect((screen.getByTestId('add-project-confirm') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows the last scan, the first five non-zero cards and the folder in the footer', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.parse('2025-03-10T12:00:00Z'));
    withProjects([project('a', { lastSyncedAt: '2025-03-10T09:00:00Z' })]);
    const card = (key: string, label: string, value: number) => ({ key, kind: key, label, value });
    api.GetProjectStatsReport.mockResolvedValue({
      cards: [
        card('routes', 'Routes', 12),
        card('controllers', 'Controllers', 0),
        card('middleware', 'Middleware', 3),
        card('form_requests', 'Form Requests', 2),
        card('models', 'Models', 5),
        card('jobs', 'Jobs', 1),
        card('mailers', 'Mailers', 9),
      ],
    });
    render(App);

    await vi.waitFor(() => expect(screen.getAllByTestId('stat-card')).toHaveLength(5));
    expect(screen.getByTestId('last-scan').textContent).toBe('Last scan · 3h ago');
    expect(screen.getAllByTestId('stat-card').map((c) => c.textContent!.trim())).toEqual([
      '12 routes',
      '3 middleware',
      '2 form requests',
      '5 models',
      '1 jobs',
    ]);
    expect(screen.getByTestId('footer-path').textContent).toBe('/srv/shop-a');
    vi.useRealTimers();
  });

  it('shows a scan error with the advice for its code', async () => {
    withProjects([project('a')]);
    api.ListEndpoints.mockResolvedValue([]);
    api.ScanWorkspace.mockRejectedValue(new Error('php not found in PATH'));
    render(App);

    expect((await screen.findByTestId('scan-error-title')).textContent).toBe('PHP not found');
    expect(screen.getByTestId('scan-error-advice').textContent).toBe(
      'Install PHP and ensure it is available in your PATH to scan Laravel routes.',
    );
    expect(screen.getByTestId('scan-error-message').textContent).toBe('php not found in PATH');
  });

  it('finds endpoints in the command palette and says when nothing matches', async () => {
    withProjects([project('a')]);
    render(App);
    await screen.findAllByTestId('endpoint-item');

    await fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
    const input = await screen.findByTestId('palette-input');
    await fireEvent.input(input, { target: { value: 'login' } });
    const items = screen.getAllByTestId('palette-item');
    expect(items[0].textContent).toContain('/api/login');

    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.queryByTestId('command-palette')).toBeNull();
    expect(screen.getByTestId('selected-endpoint').textContent).toContain('/api/login');

    await fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
    await fireEvent.input(await screen.findByTestId('palette-input'), { target: { value: 'zzz' } });
    expect(screen.getByTestId('palette-empty').textContent).toContain('No matches for zzz');
    expect(screen.getByTestId('palette-empty').textContent).toContain('Try method, path or page name');
  });

  it('removes a project after confirmation and makes the next one active', async () => {
    api.DeleteProject.mockResolvedValue(undefined);
    withProjects([project('a'), project('b')]);
    render(App);
    expect((await screen.findByTestId('active-project')).textContent).toBe('shop-a');

    await fireEvent.click(screen.getByTestId('project-switcher'));
    await fireEvent.click(screen.getAllByTestId('project-remove')[0]);
    const confirm = await screen.findByTestId('confirm-dialog');
    expect(within(confirm).getByText('Remove shop-a?')).toBeTruthy();
    expect(
      within(confirm).getByText('This unlinks the project from Norvale. The folder on disk is not touched.'),
    ).toBeTruthy();
    await fireEvent.click(screen.getByTestId('confirm-ok'));

    await vi.waitFor(() => expect(screen.getByTestId('active-project').textContent).toBe('shop-b'));
    expect(api.DeleteProject).toHaveBeenCalledWith('a');
    await vi.waitFor(() => expect(screen.queryByTestId('confirm-dialog')).toBeNull());
  });
});

describe('App inspector list', () => {
  it('moves the focus with the arrow keys, so Enter opens the row that has it', async () => {
    withProjects([project('a')]);
    render(App);
    const groups = await screen.findAllByTestId('endpoint-group');
    expect(groups.map((g) => g.dataset.group)).toEqual(['Login', 'Users']);
    const list = screen.getByTestId('endpoint-list');

    const focusedTitle = () => document.activeElement?.getAttribute('title');
    const focusedGroup = () => (document.activeElement as HTMLElement | null)?.dataset.group;
    groups[0].focus();
    await fireEvent.keyDown(list, { key: 'ArrowDown' }); // the first group is open: its endpoint
    await vi.waitFor(() => expect(focusedTitle()).toBe('POST /api/login'));
    await fireEvent.keyDown(list, { key: 'ArrowDown' }); // the next group
    await vi.waitFor(() => expect(focusedGroup()).toBe('Users'));
    await fireEvent.keyDown(list, { key: 'ArrowRight' }); // expands it
    await fireEvent.keyDown(list, { key: 'ArrowRight' }); // enters it
    await vi.waitFor(() => expect(focusedTitle()).toBe('GET /api/users'));
    await fireEvent.keyDown(list, { key: 'Enter' });
    expect((await screen.findByTestId('selected-endpoint')).textContent).toContain('/api/users');
    expect(screen.getAllByTestId('tab')).toHaveLength(1);
  });

  it('says when the body on show is only the first part of the stored one', async () => {
    withProjects([project('a')]);
    const item = {
      id: 'h1',
      endpointID: 'a#1',
      method: 'POST',
      url: 'http://localhost/api/login',
      responseStatus: 200,
      durationMs: 5,
      sizeBytes: 60_000_000,
      createdAt: '2026-12-01T10:00:00Z',
    };
    api.ListHistory.mockResolvedValue([item]);
    api.GetHistoryEntry.mockResolvedValue({
      ...item,
      requestHeaders: '{}',
      requestBody: '',
      responseHeaders: '{}',
      responseBody: '{"users": [',
      bodyTruncated: true,
    });
    render(App);
    await fireEvent.click(await screen.findByTitle('POST /api/login'));
    expect((await screen.findByTestId('body-truncated')).textContent).toBe('Only the first 11 B of this body were kept.');
  });

  it('collapses the list to a bar that brings it back', async () => {
    withProjects([project('a')]);
    render(App);
    await screen.findAllByTestId('endpoint-group');
    await fireEvent.click(screen.getByTestId('collapse-list'));
    expect(screen.queryByTestId('endpoint-filter')).toBeNull();
    expect(screen.getByTestId('endpoint-count').textContent).toBe('2');
    await fireEvent.click(screen.getByTestId('expand-list'));
    expect(screen.getByTestId('endpoint-filter')).toBeTruthy();
  });
});
