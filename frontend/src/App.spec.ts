import { render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App.svelte';

const client = vi.hoisted(() => ({
  AppVersion: vi.fn(),
  AppPlatform: vi.fn(),
  AppChannel: vi.fn(),
}));

vi.mock('$lib/api/client', () => client);
vi.mock('$lib/api/events', () => ({ subscribe: () => () => {} }));
vi.mock('$lib/api/transport', () => ({ answerDialog: vi.fn() }));

beforeEach(() => {
  client.AppVersion.mockResolvedValue('0.1.0-beta.2');
  client.AppPlatform.mockResolvedValue('linux · amd64');
  client.AppChannel.mockResolvedValue('stable');
});

describe('App', () => {
  it('shows version, platform and channel of the build', async () => {
    render(App);

    expect((await screen.findByTestId('app-version')).textContent).toBe('0.1.0-beta.2');
    expect(screen.getByTestId('app-platform').textContent).toBe('linux · amd64');
    expect(screen.getByTestId('app-channel').textContent).toBe('stable');
    expect(screen.getByTestId('app-info').textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Norvale 0.1.0-beta.2 · linux · amd64 · stable',
    );
  });

  it('shows the backend error text when the build information cannot be read', async () => {
    client.AppChannel.mockRejectedValue(new Error('storage not open'));
    render(App);

    expect((await screen.findByRole('alert')).textContent).toBe('storage not open');
    expect(screen.queryByTestId('app-version')).toBeNull();
  });
});
