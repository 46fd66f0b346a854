// Update checks and installs for the whole window. The top bar and the left
// rail read the phase; the Settings screen drives checks and installs.

import { AppVersion, CheckForUpdates, InstallUpdate } from '$lib/api/client';
import { subscribe, type UpdateProgress } from '$lib/api/events';
import type { UpdateInfo } from '$lib/api/types';
import { errorText } from '$lib/stores/errors';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

/** A check shows its progress at least this long, so the state does not flicker. */
export const kMinCheckMs = 600;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class UpdateStore {
  phase = $state<UpdatePhase>('idle');
  info = $state.raw<UpdateInfo | null>(null);
  progress = $state.raw<UpdateProgress>({ downloaded: 0, total: -1 });
  error = $state('');
  currentVersion = $state('');
  lastChecked = $state<Date | null>(null);

  /** An update is waiting to be installed, or has been installed. */
  get pending(): boolean {
    return this.phase === 'available' || this.phase === 'downloading' || this.phase === 'ready';
  }

  /** Subscribes to the update events, reads the version, then checks; returns the function that stops. */
  init(canCheck: () => Promise<boolean> = async () => true): () => void {
    const stops = [
      // A complete download is not an installed update: verification,
      // unpacking and the swap still lie ahead and may fail, so only
      // "update:installed" means ready.
      subscribe('update:progress', (progress) => {
        this.progress = progress;
        if (this.phase !== 'ready' && this.phase !== 'error') this.phase = 'downloading';
      }),
      subscribe('update:error', (message) => {
        this.error = message;
        this.phase = 'error';
      }),
      subscribe('update:installed', () => {
        this.phase = 'ready';
      }),
    ];
    void (async () => {
      try {
        this.currentVersion = await AppVersion();
      } catch (err) {
        console.warn('reading the version failed:', err);
      }
      if (await canCheck()) await this.check();
    })();
    return () => stops.forEach((stop) => stop());
  }

  /** Rejects never; the outcome is the phase. */
  async check(): Promise<void> {
    this.phase = 'checking';
    const started = Date.now();
    let info: UpdateInfo | null = null;
    let failure: string | null = null;
    try {
      info = await CheckForUpdates();
    } catch (err) {
      failure = errorText(err);
    }
    const left = kMinCheckMs - (Date.now() - started);
    if (left > 0) await sleep(left);
    this.lastChecked = new Date();
    if (failure !== null) {
      this.error = failure;
      this.phase = 'error';
    } else {
      this.info = info;
      this.phase = info ? 'available' : 'idle';
    }
  }

  async install(): Promise<void> {
    this.progress = { downloaded: 0, total: -1 };
    this.phase = 'downloading';
    try {
      await InstallUpdate();
    } catch (err) {
      this.error = errorText(err);
      this.phase = 'error';
    }
  }

  /** "Later": forget the offer until the next check. */
  dismiss(): void {
    this.info = null;
    this.phase = 'idle';
  }
}
