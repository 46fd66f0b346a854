import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import PillText from '../inspector/PillText.svelte';
import PillPanel from './PillPanel.svelte';

const rect = new DOMRect(10, 10, 40, 16);

describe('variable pills', () => {
  it('report which reference was clicked, counting from 0', async () => {
    const onpill = vi.fn();
    render(PillText, { text: 'http://{{host}}:{{ port }}/api', vars: { host: 'localhost' }, onpill });
    await fireEvent.click(screen.getByText('port').closest('[data-variable]')!);
    expect(onpill).toHaveBeenCalledWith(1, 'port', expect.anything());
    expect(screen.getByText('∅')).toBeTruthy();
  });

  it('point the reference at the chosen variable, and offer the editor only with an active environment', async () => {
    const replace = vi.fn();
    const onclose = vi.fn();
    const vars = { host: 'localhost', api_host: 'api.test' };
    const { unmount } = render(PillPanel, { request: { name: 'host', rect, replace }, vars, onedit: null, onclose });
    expect((screen.getByTestId('pill-edit') as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.change(screen.getByTestId('pill-variable'), { target: { value: 'api_host' } });
    expect(replace).toHaveBeenCalledWith('api_host');
    expect(onclose).toHaveBeenCalled();
    unmount();

    const onedit = vi.fn();
    render(PillPanel, { request: { name: 'gone', rect, replace }, vars, onedit, onclose });
    // An unknown name stays choosable, so the panel shows what the text says.
    expect((screen.getByTestId('pill-variable') as HTMLSelectElement).value).toBe('gone');
    await fireEvent.click(screen.getByTestId('pill-edit'));
    expect(onedit).toHaveBeenCalledTimes(1);
  });
});
