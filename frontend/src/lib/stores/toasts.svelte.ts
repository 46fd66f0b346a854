// Short notifications in the corner of the window.

export type ToastKind = 'success' | 'error';

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

const kToastMs = { success: 3000, error: 6000 } as const;

export class ToastStore {
  items = $state.raw<Toast[]>([]);
  #nextId = 1;

  success(text: string): void {
    this.push('success', text);
  }

  error(text: string): void {
    this.push('error', text);
  }

  dismiss(id: number): void {
    this.items = this.items.filter((t) => t.id !== id);
  }

  private push(kind: ToastKind, text: string): void {
    const toast = { id: this.#nextId++, kind, text };
    // The same message again replaces the one showing (two saves in a row
    // say "Saved" once, for the full time), and only the newest few stay:
    // a burst of failures must not fill the window.
    const others = this.items.filter((t) => t.kind !== kind || t.text !== text);
    this.items = [...others, toast].slice(-4);
    setTimeout(() => this.dismiss(toast.id), kToastMs[kind]);
  }
}
