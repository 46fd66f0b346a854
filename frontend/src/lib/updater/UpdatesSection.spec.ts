import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import { ToastStore } from '$lib/stores/toasts.svelte';
import { UpdateStore } from './store.svelte';
import UpdatesSection from './UpdatesSection.svelte';

vi.mock('$lib/api/client');
const api = vi.mocked(client);
const info = { version: '0.2.0', currentVersion: '0.1.0', notes: 'Faster scans' };

afterEach(() => vi.resetAllMocks());

describe('UpdatesSection', () => {
  it('offers an available update with its notes, and installs it', async () => {
    api.InstallUpdate.mockReturnValue(new Promise(() => {}));
    const updates = new UpdateStore();
    updates.currentVersion = '0.1.0';
    updates.info = info;
    updates.phase = 'available';
    render(UpdatesSection, { updates, toasts: new ToastStore() });

    expect(screen.getByTestId('update-title').textContent).toBe('Norvale 0.2.0 is available');
    expect(screen.getByTestId('update-latest').textContent).toBe('0.2.0');
    expect(screen.getByTestId('update-last-checked').textContent).toBe('Never');
    await fireEvent.click(screen.getByText('Release notes'));
    expect(screen.getByTestId('update-notes').textContent).toBe('Faster scans');

    await fireEvent.click(screen.getByText('Install'));
    expect(api.InstallUpdate).toHaveBeenCalledOnce();
    expect(screen.getByTestId('update-title').textContent).toBe('Downloading Norvale 0.2.0');
    expect(screen.getByTestId('update-progress').textContent).toContain('0.0 MB of ?');
  });

  it('shows the percentage and sizes while downloading, and "Relaunching…" when ready', async () => {
    const updates = new UpdateStore();
    updates.info = info;
    updates.phase = 'downloading';
    updates.progress = { downloaded: 3 * 1024 * 1024, total: 4 * 1024 * 1024 };
    render(UpdatesSection, { updates, toasts: new ToastStore() });
    expect(screen.getByTestId('update-progress').textContent).toMatch(/75%\s*3\.0 MB of 4\.0 MB/);

    updates.phase = 'ready';
    await Promise.resolve();
    await new Promise((r) => setTimeout(r));
    expect(screen.getByTestId('update-title').textContent).toBe('Update installed · relaunching');
    expect((screen.getByText('Relaunching…') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows an error with Retry, which checks again and toasts the outcome', async () => {
    api.CheckForUpdates.mockResolvedValue(info);
    const updates = new UpdateStore();
    updates.phase = 'error';
    updates.error = 'update signature invalid';
    const toasts = new ToastStore();
    render(UpdatesSection, { updates, toasts });
    expect(screen.getByTestId('update-text').textContent).toBe('update signature invalid');

    await fireEvent.click(screen.getByText('Retry'));
    await vi.waitFor(() => expect(toasts.items.map((t) => t.text)).toEqual(['Update available: v0.2.0']), {
      timeout: 2000,
    });
    expect(updates.phase).toBe('available');
  });
});
