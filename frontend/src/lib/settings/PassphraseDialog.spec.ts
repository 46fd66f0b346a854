import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { kPassphraseDialogs } from './archive-flows.svelte';
import PassphraseDialog from './PassphraseDialog.svelte';

async function type(testid: string, value: string) {
  await fireEvent.input(screen.getByTestId(testid), { target: { value } });
}

describe('PassphraseDialog', () => {
  it('checks the entry before running, then shows the operation error and stays open', async () => {
    const onsubmit = vi.fn().mockRejectedValue(new Error('envelope: invalid passphrase or corrupt data'));
    render(PassphraseDialog, { text: kPassphraseDialogs.export, onsubmit, oncancel: vi.fn() });

    await type('passphrase', 'abcde');
    await type('passphrase-confirm', 'abcde');
    await fireEvent.click(screen.getByTestId('passphrase-ok'));
    expect(screen.getByTestId('passphrase-error').textContent).toBe('Use at least 6 characters');
    await type('passphrase', 'abcdef');
    await fireEvent.click(screen.getByTestId('passphrase-ok'));
    expect(screen.getByTestId('passphrase-error').textContent).toBe('Passphrases do not match');
    expect(onsubmit).not.toHaveBeenCalled();

    await type('passphrase-confirm', 'abcdef');
    await fireEvent.click(screen.getByTestId('passphrase-ok'));
    expect(onsubmit).toHaveBeenCalledWith('abcdef');
    await vi.waitFor(() =>
      expect(screen.getByTestId('passphrase-error').textContent).toBe('envelope: invalid passphrase or corrupt data'),
    );
    expect(screen.getByTestId('passphrase-dialog')).toBeTruthy();
  });

  it('moves to the confirmation on Enter when sealing, and submits on Enter when opening', async () => {
    let finish: () => void = () => {};
    const onsubmit = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const sealing = render(PassphraseDialog, { text: kPassphraseDialogs.backup, onsubmit, oncancel: vi.fn() });
    await type('passphrase', 'abcdef');
    await fireEvent.keyDown(screen.getByTestId('passphrase'), { key: 'Enter' });
    expect(document.activeElement).toBe(screen.getByTestId('passphrase-confirm'));
    expect(onsubmit).not.toHaveBeenCalled();
    sealing.unmount();

    render(PassphraseDialog, { text: kPassphraseDialogs.restore, onsubmit, oncancel: vi.fn() });
    expect(screen.queryByTestId('passphrase-confirm')).toBeNull();
    await type('passphrase', 'open-sesame');
    await fireEvent.submit(screen.getByTestId('passphrase').closest('form')!);
    expect(onsubmit).toHaveBeenCalledWith('open-sesame');
    expect(screen.getByTestId('passphrase-ok').textContent).toBe('Working…');
    finish();
  });
});
