// Project archives and database backups as the Settings page runs them.
// Each action is a file dialog in the backend plus, for sealed files, a
// passphrase dialog here; one passphrase dialog is open at a time.

import {
  BackupDatabase,
  ExportProjectArchive,
  FinishDatabaseRestore,
  FinishProjectImport,
  ImportProjectArchive,
  RelaunchApplication,
  RestoreDatabaseFromBackup,
} from '$lib/api/client';
import type { NorvaleImportResult } from '$lib/api/types';
import { errorText } from '$lib/stores/errors';
import type { ProjectsStore } from '$lib/stores/projects.svelte';
import type { ToastStore } from '$lib/stores/toasts.svelte';
import type { ArchiveAction } from '$lib/stores/ui.svelte';
import type { PassphraseMode } from './passphrase';

export type PassphraseDialogKind = 'export' | 'import' | 'backup' | 'restore';

export interface PassphraseDialogText {
  title: string;
  message: string;
  confirmLabel: string;
  mode: PassphraseMode;
}

export const kPassphraseDialogs: Record<PassphraseDialogKind, PassphraseDialogText> = {
  export: {
    title: 'Encrypt project archive?',
    message:
      'Leave empty for an unencrypted archive. With a passphrase, the file is wrapped in AES-256-GCM (PBKDF2 100k).',
    confirmLabel: 'Export',
    mode: 'seal',
  },
  import: {
    title: 'Encrypted archive',
    message: 'This .norvale file is encrypted. Enter the passphrase to import it.',
    confirmLabel: 'Import',
    mode: 'unseal',
  },
  backup: {
    title: 'Encrypt backup?',
    message: 'Strongly recommended. Without a passphrase, the file is the raw SQLite database.',
    confirmLabel: 'Backup',
    mode: 'seal',
  },
  restore: {
    title: 'Encrypted backup',
    message: 'This backup is encrypted. Enter the passphrase to continue.',
    confirmLabel: 'Restore',
    mode: 'unseal',
  },
};

export const kRestoreQuestion = 'Restoring will replace your current database on next launch. Continue?';

/** The pause between "Backup staged" and the relaunch, so the toast can be read. */
export const kRelaunchDelayMs = 800;

export class ArchiveFlows {
  /** The passphrase dialog on screen, or null. */
  dialog = $state<PassphraseDialogKind | null>(null);
  /** Whether the restore question is on screen. */
  askingRestore = $state(false);
  /** A first step (a file dialog and what follows it) is running. */
  busy = $state(false);

  /** Nothing runs and nothing asks: the actions may start. */
  get idle(): boolean {
    return !this.busy && this.dialog === null && !this.askingRestore;
  }

  constructor(
    private readonly projects: ProjectsStore,
    private readonly toasts: ToastStore,
  ) {}

  /** Starts one of the actions the menu can ask for. */
  start(action: ArchiveAction): void {
    if (action === 'export') this.exportProject();
    else if (action === 'import') void this.importArchive();
    else if (action === 'backup') this.backup();
    else this.restore();
  }

  exportProject(): void {
    if (!this.projects.activeId) {
      this.toasts.error('No active project');
      return;
    }
    this.dialog = 'export';
  }

  async importArchive(): Promise<void> {
    await this.firstStep(async () => {
      const result = await ImportProjectArchive();
      if (!result) return;
      if (result.needsPassphrase) this.dialog = 'import';
      else await this.imported(result);
    });
  }

  backup(): void {
    this.dialog = 'backup';
  }

  restore(): void {
    this.askingRestore = true;
  }

  async confirmRestore(): Promise<void> {
    this.askingRestore = false;
    await this.firstStep(async () => {
      const result = await RestoreDatabaseFromBackup();
      if (!result) return;
      if (result.needsPassphrase) this.dialog = 'restore';
      else this.staged();
    });
  }

  /**
   * Runs the open dialog's operation with the passphrase and closes the
   * dialog. Rejects with the backend's error, the dialog staying open.
   */
  async submit(passphrase: string): Promise<void> {
    const kind = this.dialog;
    if (kind === 'export') {
      const projectId = this.projects.activeId;
      if (!projectId) throw new Error('No active project');
      const result = await ExportProjectArchive({ projectId, includeSecrets: false, includeHistory: false, passphrase });
      this.dialog = null;
      if (result.path) this.toasts.success('Exported: ' + result.path);
    } else if (kind === 'import') {
      const result = await FinishProjectImport({ passphrase });
      this.dialog = null;
      await this.imported(result);
    } else if (kind === 'backup') {
      const path = await BackupDatabase({ passphrase });
      this.dialog = null;
      if (path) this.toasts.success('Backup saved: ' + path);
    } else if (kind === 'restore') {
      await FinishDatabaseRestore({ passphrase });
      this.dialog = null;
      this.staged();
    }
  }

  cancel(): void {
    this.dialog = null;
  }

  private async firstStep(step: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await step();
    } catch (err) {
      this.toasts.error(errorText(err));
    } finally {
      this.busy = false;
    }
  }

  private async imported(result: NorvaleImportResult): Promise<void> {
    await this.projects.reload();
    await this.projects.select(result.newProjectId);
    this.toasts.success(`Imported "${result.projectName}"`);
    // Secrets that could not come along must be entered again: say which.
    if (result.secretsNote) this.toasts.error(result.secretsNote);
  }

  private staged(): void {
    this.toasts.success('Backup staged. Relaunching…');
    setTimeout(() => {
      RelaunchApplication().catch((err: unknown) => this.toasts.error(errorText(err)));
    }, kRelaunchDelayMs);
  }
}
