// Light, dark, or whatever the system prefers ("norvale-theme"). The shown
// theme is set on the root element as data-theme, which the style sheet reads.

import { readJSON, writeJSON } from './persist';

export const kThemeStorageKey = 'norvale-theme';

export type ThemePreference = 'light' | 'dark' | 'system';
export type Theme = 'light' | 'dark';

const isPreference = (v: unknown): v is ThemePreference => v === 'light' || v === 'dark' || v === 'system';

function readPreference(): ThemePreference {
  const stored = readJSON(kThemeStorageKey);
  if (isPreference(stored)) return stored;
  // A plain word written by hand or by an older build.
  try {
    const raw = localStorage.getItem(kThemeStorageKey);
    if (isPreference(raw)) return raw;
  } catch {
    // Storage disabled: the default applies.
  }
  return 'system';
}

/**
 * Applies a theme change with transitions held back until it has been
 * drawn: otherwise each control fades through its colours on its own, and
 * for a moment text sits on a background of its own colour.
 */
export function switchWithoutTransitions(root: HTMLElement, apply: () => void): void {
  root.dataset.themeSwitching = '';
  apply();
  const done = () => delete root.dataset.themeSwitching;
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(done));
  else done();
}

export class ThemeStore {
  preference = $state<ThemePreference>(readPreference());
  systemDark = $state(false);

  shown: Theme = $derived(
    this.preference === 'system' ? (this.systemDark ? 'dark' : 'light') : this.preference,
  );

  /**
   * Follows the system's preference and keeps the root element's data-theme
   * current; returns the function that stops.
   */
  attach(root: HTMLElement = document.documentElement): () => void {
    const query = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    this.systemDark = query?.matches ?? false;
    const onChange = (event: MediaQueryListEvent) => (this.systemDark = event.matches);
    query?.addEventListener('change', onChange);
    // Set at once: effects run later, after the first paint.
    root.dataset.theme = this.shown;
    const stopEffect = $effect.root(() => {
      $effect(() => {
        const shown = this.shown;
        if (root.dataset.theme === shown) return;
        switchWithoutTransitions(root, () => (root.dataset.theme = shown));
      });
    });
    return () => {
      query?.removeEventListener('change', onChange);
      stopEffect();
    };
  }

  set(preference: ThemePreference): void {
    this.preference = preference;
    writeJSON(kThemeStorageKey, preference);
  }

  /** Flips between light and dark; from "system" it picks the opposite of what is shown. */
  toggle(): void {
    this.set(this.shown === 'dark' ? 'light' : 'dark');
  }
}
