import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DialogRequest } from '$lib/api/events';
import PathDialog from './PathDialog.svelte';

const api = vi.hoisted(() => ({
  listener: null as ((request: DialogRequest) => void) | null,
  answerDialog: vi.fn(async (_id: string, _path: string) => {}),
}));

vi.mock('$lib/api/events', () => ({
  subscribe: (name: string, listener: (request: DialogRequest) => void) => {
    if (name === 'dialog:request') api.listener = listener;
    return () => {
      api.listener = null;
    };
  },
}));
vi.mock('$lib/api/transport', () => ({ answerDialog: api.answerDialog }));

function request(id: string, overrides: Partial<DialogRequest> = {}): DialogRequest {
  return { id, kind: 'save', title: 'Export OpenAPI', defaultName: 'openapi.json', filters: [], ...overrides };
}

async function ask(r: DialogRequest) {
  api.listener!(r);
  await tick();
}

beforeEach(() => {
  api.answerDialog.mockClear();
});

describe('PathDialog', () => {
  it('shows the title and the default name as placeholder, focused on the field', async () => {
    render(PathDialog);
    await ask(request('d1', { filters: [{ name: 'JSON', pattern: '*.json' }] }));

    expect(screen.getByTestId('dialog-title').textContent).toBe('Export OpenAPI');
    const field = screen.getByLabelText('Path') as HTMLInputElement;
    expect(field).toBe(screen.getByTestId('dialog-path'));
    expect(field.placeholder).toBe('openapi.json');
    expect(document.activeElement).toBe(field);
    expect(screen.getByText('JSON (*.json)')).toBeTruthy();
  });

  it.each([
    { name: 'OK button', typed: '/tmp/out.json', act: () => fireEvent.click(screen.getByTestId('dialog-ok')), answer: '/tmp/out.json' },
    { name: 'Enter in the field', typed: '  /srv/app  ', act: () => fireEvent.keyDown(screen.getByTestId('dialog-path'), { key: 'Enter' }), answer: '/srv/app' },
    { name: 'Cancel button', typed: '/tmp/x', act: () => fireEvent.click(screen.getByTestId('dialog-cancel')), answer: '' },
    { name: 'Escape', typed: '/tmp/x', act: () => fireEvent.keyDown(screen.getByTestId('dialog-path'), { key: 'Escape' }), answer: '' },
  ])('answers through $name', async ({ typed, act, answer }) => {
    render(PathDialog);
    await ask(request('d1'));

    await fireEvent.input(screen.getByTestId('dialog-path'), { target: { value: typed } });
    await act();

    expect(api.answerDialog.mock.calls).toEqual([['d1', answer]]);
    expect(screen.queryByTestId('dialog')).toBeNull();
  });

  it('does not answer OK while the path is blank', async () => {
    render(PathDialog);
    await ask(request('d1'));

    await fireEvent.input(screen.getByTestId('dialog-path'), { target: { value: '   ' } });
    await fireEvent.keyDown(screen.getByTestId('dialog-path'), { key: 'Enter' });

    expect((screen.getByTestId('dialog-ok') as HTMLButtonElement).disabled).toBe(true);
    expect(api.answerDialog).not.toHaveBeenCalled();
  });

  it('shows waiting requests one after another with an empty field, once each', async () => {
    render(PathDialog);
    await ask(request('d1'));
    await ask(request('d2', { kind: 'folder', title: '', defaultName: '' }));
    await ask(request('d1'));

    await fireEvent.input(screen.getByTestId('dialog-path'), { target: { value: '/a' } });
    await fireEvent.click(screen.getByTestId('dialog-ok'));

    expect(screen.getByTestId('dialog-title').textContent).toBe('Choose a folder');
    expect((screen.getByTestId('dialog-path') as HTMLInputElement).value).toBe('');
    await fireEvent.click(screen.getByTestId('dialog-cancel'));

    expect(api.answerDialog.mock.calls).toEqual([
      ['d1', '/a'],
      ['d2', ''],
    ]);
    expect(screen.queryByTestId('dialog')).toBeNull();
  });
});
