// File dialogs the backend asks the page to show when it runs without a
// window. The backend's operation waits until its dialog is answered, and
// several operations may wait at once, so requests queue and show one by one.

import { type DialogRequest, subscribe } from '$lib/api/events';
import { answerDialog } from '$lib/api/transport';

export class DialogQueue {
  private pending = $state.raw<DialogRequest[]>([]);

  /** The request on screen, or null when none waits. */
  get current(): DialogRequest | null {
    return this.pending[0] ?? null;
  }

  /** Starts listening for requests; returns the function that stops. */
  listen(): () => void {
    return subscribe('dialog:request', (request) => {
      // A reconnecting event stream may deliver a request twice.
      if (this.pending.some((p) => p.id === request.id)) return;
      this.pending = [...this.pending, request];
    });
  }

  /** Answers the request on screen; "" means cancelled. */
  async answer(path: string): Promise<void> {
    const [request, ...rest] = this.pending;
    if (!request) return;
    this.pending = rest;
    try {
      await answerDialog(request.id, path);
    } catch (err) {
      // The backend may have given up on the request already; nothing waits
      // for this answer any more, so there is nothing to retry.
      console.error(`answering dialog ${request.id} failed:`, err);
    }
  }
}
