import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import type { Endpoint } from '$lib/api/types';
import EndpointPicker from './EndpointPicker.svelte';

const endpoints: Endpoint[] = [
  { id: 'p#0', method: 'POST', path: '/api/login', source: {} },
  { id: 'p#1', method: 'POST', path: '/api/logout', source: {} },
  { id: 'p#2', method: 'DELETE', path: '/api/users/{id}', source: {} },
];

describe('EndpointPicker', () => {
  it('narrows the list as the user types and chooses with the keyboard', async () => {
    render(EndpointPicker, { label: 'Login', endpoints, value: '' });
    await fireEvent.click(screen.getByRole('button', { name: /None/ }));
    const search = screen.getByPlaceholderText('Search endpoints...');
    await fireEvent.input(search, { target: { value: 'logout' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent?.trim())).toEqual(['— None —', 'POST /api/logout']);

    await fireEvent.keyDown(search, { key: 'Enter' });
    expect(screen.getByRole('button', { name: /logout/ }).textContent).toContain('POST');
    expect(screen.queryByPlaceholderText('Search endpoints...')).toBeNull();
  });

  it('says so when nothing matches, and Escape keeps the choice', async () => {
    render(EndpointPicker, { label: 'Logout', endpoints, value: 'p#2' });
    await fireEvent.click(screen.getByRole('button', { name: /DELETE/ }));
    const search = screen.getByPlaceholderText('Search endpoints...');
    await fireEvent.input(search, { target: { value: 'nothing like it' } });
    expect(screen.getByText('No endpoints')).toBeTruthy();
    await fireEvent.keyDown(search, { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Search endpoints...')).toBeNull();
    expect(screen.getByRole('button', { name: /users/ })).toBeTruthy();
  });

  it('offers None to clear the choice', async () => {
    render(EndpointPicker, { label: 'Login', endpoints, value: 'p#0' });
    await fireEvent.click(screen.getByRole('button', { name: /POST/ }));
    await fireEvent.click(screen.getByRole('option', { name: '— None —' }).querySelector('button')!);
    expect(screen.getByRole('button', { name: /None/ })).toBeTruthy();
  });
});
