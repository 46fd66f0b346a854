import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastStore } from './toasts.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('ToastStore', () => {
  it('shows a repeated message once, for the full time from its last showing', () => {
    const toasts = new ToastStore();
    toasts.success('Saved');
    vi.advanceTimersByTime(2000);
    toasts.success('Saved');
    expect(toasts.items.map((t) => t.text)).toEqual(['Saved']);
    vi.advanceTimersByTime(2000);
    expect(toasts.items.map((t) => t.text)).toEqual(['Saved']);
    vi.advanceTimersByTime(1000);
    expect(toasts.items).toEqual([]);
  });

  it('keeps different messages, and the same text of another kind, side by side', () => {
    const toasts = new ToastStore();
    toasts.success('Saved');
    toasts.error('Saved');
    toasts.success('Copied');
    expect(toasts.items.map((t) => `${t.kind}:${t.text}`)).toEqual(['success:Saved', 'error:Saved', 'success:Copied']);
  });

  it('keeps only the newest four', () => {
    const toasts = new ToastStore();
    for (let i = 1; i <= 6; i++) toasts.error(`failure ${i}`);
    expect(toasts.items.map((t) => t.text)).toEqual(['failure 3', 'failure 4', 'failure 5', 'failure 6']);
  });
});
