import { fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import Modal from './Modal.svelte';

const body = createRawSnippet(() => ({
  render: () => '<div><input data-testid="first" /><button data-testid="middle">m</button><button data-testid="last">l</button></div>',
}));

describe('Modal', () => {
  it('keeps Tab and Shift-Tab inside the dialog, and Escape then still closes it', async () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    const onclose = vi.fn();
    render(Modal, { label: 'Test', onclose, children: body });
    const first = screen.getByTestId('first');
    const last = screen.getByTestId('last');
    expect(document.activeElement).toBe(first);

    last.focus();
    await fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);

    await fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);

    // Focus that escaped to the page behind comes back on Tab.
    outside.focus();
    await fireEvent.keyDown(outside, { key: 'Tab' });
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);

    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(1);
    outside.remove();
  });
});
