// Key labels follow the machine: the Command glyph on macOS, Ctrl elsewhere.

export const isMac: boolean =
  typeof navigator !== 'undefined' && /mac/i.test(navigator.platform || navigator.userAgent || '');

/** The label of a shortcut made of the command key, Shift when asked, and `key`. */
export function shortcutLabel(key: string, { shift = false } = {}): string {
  if (isMac) return `⌘${shift ? '⇧' : ''}${key}`;
  return `Ctrl+${shift ? 'Shift+' : ''}${key}`;
}

/** Command on macOS; Control is accepted everywhere. */
export function hasCommandKey(event: KeyboardEvent | MouseEvent): boolean {
  return event.metaKey || event.ctrlKey;
}

/** Whether the keyboard focus is in a field the user types text into. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return !target.readOnly;
  if (target instanceof HTMLInputElement) {
    const nonText = ['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'];
    return !nonText.includes(target.type) && !target.readOnly;
  }
  return false;
}

/** Whether nothing has the keyboard focus (it fell back to the page's body). */
export function isFocusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}
