import { beforeEach, describe, expect, it } from 'vitest';
import { kThemeStorageKey, ThemeStore } from './theme.svelte';

beforeEach(() => localStorage.clear());

describe('ThemeStore', () => {
  it('follows the system until the user picks, then keeps the choice', () => {
    const theme = new ThemeStore();
    expect(theme.preference).toBe('system');
    theme.systemDark = true;
    expect(theme.shown).toBe('dark');

    theme.toggle();

    expect(theme.preference).toBe('light');
    expect(localStorage.getItem(kThemeStorageKey)).toBe('"light"');
    expect(new ThemeStore().preference).toBe('light');
  });

  it.each([
    { preference: 'system', systemDark: false, next: 'dark' },
    { preference: 'light', systemDark: true, next: 'dark' },
    { preference: 'dark', systemDark: false, next: 'light' },
  ] as const)('toggles $preference (system dark: $systemDark) to $next', ({ preference, systemDark, next }) => {
    const theme = new ThemeStore();
    theme.set(preference);
    theme.systemDark = systemDark;
    theme.toggle();
    expect(theme.preference).toBe(next);
  });

  it('reads a plain word and ignores anything else', () => {
    localStorage.setItem(kThemeStorageKey, 'dark');
    expect(new ThemeStore().preference).toBe('dark');
    localStorage.setItem(kThemeStorageKey, '"sepia"');
    expect(new ThemeStore().preference).toBe('system');
  });

  it('marks the root element with the theme shown', () => {
    const root = document.createElement('div');
    const theme = new ThemeStore();
    theme.set('dark');
    const stop = theme.attach(root);
    expect(root.dataset.theme).toBe('dark');
    stop();
  });
});
