// Settings against the real backend: the PHP binary setting, a project out
// as a sealed archive and back in as a new project, and the database backed
// up and restored at a relaunch. File dialogs are the page's own path
// dialog, as whenever the backend runs without a window. Screenshots of
// each section, light and dark, land in e2e/artifacts/.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, kSkipReason, launchBrowser, saveProject, saveScreenshot, startBackend } from './harness.mjs';

const kSlow = { timeout: 30_000 };
const kPassphrase = 'correct horse';

describe('settings', { skip: kSkipReason }, () => {
  let folder;
  let backend;
  let browser;
  let page;

  const toast = (text) => page.locator('[role="status"], [role="alert"]').filter({ hasText: text }).first();

  async function shots(name) {
    await page.waitForTimeout(400); // colour transitions of the section list
    await saveScreenshot(page, `settings-${name}-light`);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await page.waitForTimeout(400);
    await saveScreenshot(page, `settings-${name}-dark`);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await page.waitForTimeout(400);
  }

  /** Answers the backend's file dialog with a path. */
  async function choose(file) {
    await page.getByTestId('dialog').waitFor(kSlow);
    await page.getByTestId('dialog-path').fill(file);
    await page.getByTestId('dialog-ok').click();
  }

  /** Types into the open passphrase dialog and submits it. */
  async function passphrase(value, confirmation) {
    await page.getByTestId('passphrase-dialog').waitFor();
    await page.getByTestId('passphrase').fill(value);
    if (confirmation !== undefined) await page.getByTestId('passphrase-confirm').fill(confirmation);
    await page.getByTestId('passphrase-ok').click();
  }

  before(async () => {
    folder = await mkdtemp(path.join(tmpdir(), 'norvale-e2e-settings-'));
    backend = await startBackend();
    const project = await saveProject(backend, {
      name: 'shop-api',
      path: folder,
      frameworkVersion: '8.83',
      baseUrl: 'http://127.0.0.1:8000',
    });
    await call(backend, 'SetActiveProjectID', project.id);
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(backend.url);
    await page.getByTestId('rail-settings').click();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  it('saves and clears the PHP binary', async () => {
    await page.getByTestId('settings-runtime').click();
    await page.getByTestId('php-status').waitFor();
    await page.getByTestId('php-path').fill('  /usr/bin/php  ');
    await page.getByRole('button', { name: 'Save' }).first().click();
    await toast('PHP path saved').waitFor();
    assert.equal(await call(backend, 'GetPHPBinaryPath'), '/usr/bin/php');
    assert.equal(await page.getByTestId('php-status').textContent(), 'Configured');
    await shots('runtime');

    await page.getByTestId('php-path').fill('');
    await page.getByRole('button', { name: 'Save' }).first().click();
    await toast('PHP path cleared').waitFor();
    assert.equal(await call(backend, 'GetPHPBinaryPath'), '');
  });

  it('sets the scan time limit, refuses one out of range and restores the default', async () => {
    const save = () => page.getByTestId('scan-limit').press('Enter');
    await page.getByTestId('scan-limit').fill('300');
    await save();
    await toast('Scans may take 300 s').waitFor();
    assert.equal(await call(backend, 'GetScanTimeLimit'), 300);

    await page.getByTestId('scan-limit').fill('5000');
    await save();
    await toast('scan time limit must be from 0 (the default) to 3600 seconds').waitFor();
    assert.equal(await call(backend, 'GetScanTimeLimit'), 300);

    await page.getByTestId('scan-limit').fill('');
    await save();
    await toast('Scans use the default time limit').waitFor();
    assert.equal(await call(backend, 'GetScanTimeLimit'), 0);
  });

  it('exports a sealed archive and imports it as a new project, a wrong passphrase refused', async () => {
    const archive = path.join(folder, 'shop.norvale');
    await page.getByTestId('settings-archives').click();
    assert.equal(await page.getByTestId('export-label').textContent(), 'Export "shop-api"');
    await shots('archives');

    await page.getByTestId('archive-export').click();
    await passphrase('short', 'short');
    assert.equal(await page.getByTestId('passphrase-error').textContent(), 'Use at least 6 characters');
    await shots('passphrase');
    await passphrase(kPassphrase, kPassphrase + '!');
    assert.equal(await page.getByTestId('passphrase-error').textContent(), 'Passphrases do not match');
    await passphrase(kPassphrase, kPassphrase);
    await choose(archive);
    await toast(`Exported: ${archive}`).waitFor(kSlow);
    await page.getByTestId('passphrase-dialog').waitFor({ state: 'detached' });
    // Sealed: no ZIP signature at the start, so nothing of the project shows in clear.
    const head = (await readFile(archive)).subarray(0, 2).toString('latin1');
    assert.notEqual(head, 'PK');

    // The folder may be registered once: the archive comes back in after the project is gone.
    const [original] = await call(backend, 'ListProjects');
    await call(backend, 'DeleteProject', original.id);
    await page.getByTestId('archive-import').click();
    await choose(archive);
    await passphrase('wrong passphrase');
    await page.getByTestId('passphrase-error').filter({ hasText: 'invalid passphrase' }).waitFor(kSlow);
    // A wrong passphrase ends the attempt: the next one starts with the file again.
    await page.getByTestId('passphrase-dialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('archive-import').click();
    await choose(archive);
    await passphrase(kPassphrase);
    await toast('Imported "shop-api"').waitFor(kSlow);

    const projects = await call(backend, 'ListProjects');
    assert.deepEqual(projects.map((p) => [p.name, p.path]), [['shop-api', folder]]);
    assert.notEqual(projects[0].id, original.id);
    assert.equal(await call(backend, 'GetActiveProjectID'), projects[0].id);
    assert.equal(await page.getByTestId('export-label').textContent(), 'Export "shop-api"');
    assert.deepEqual(page.errors, []);
  });

  it('backs the database up and restores it at a relaunch', async () => {
    const backup = path.join(folder, 'all.norvale-db');
    await page.getByTestId('settings-backup').click();
    await shots('backup');
    await page.getByTestId('backup-database').click();
    await passphrase('', '');
    await choose(backup);
    await toast(`Backup saved: ${backup}`).waitFor(kSlow);
    const head = (await readFile(backup)).subarray(0, 15).toString('latin1');
    assert.equal(head, 'SQLite format 3');

    // After the backup, a second project: the restored database must not have it.
    await saveProject(backend, { name: 'later', path: path.join(folder, 'later'), frameworkVersion: '8.83' });
    assert.equal((await call(backend, 'ListProjects')).length, 2);

    await page.getByTestId('restore-database').click();
    await page.getByTestId('confirm-dialog').getByText('Restoring will replace your current database on next launch. Continue?').waitFor();
    await page.getByTestId('confirm-ok').click();
    await choose(backup);
    await toast('Backup staged. Relaunching…').waitFor(kSlow);

    // The program starts again in the same process and announces a new address.
    const announced = () => backend.output().match(/http:\/\/127\.0\.0\.1:\d+\/\S*/g) ?? [];
    for (let i = 0; i < 100 && announced().length < 2; i++) await new Promise((r) => setTimeout(r, 100));
    const addresses = announced();
    assert.equal(addresses.length, 2, backend.output());
    const relaunched = new URL(addresses[1]);
    const restored = await call(
      { origin: relaunched.origin, token: relaunched.searchParams.get('token') ?? '', output: backend.output },
      'ListProjects',
    );
    assert.deepEqual(
      restored.map((p) => p.name),
      ['shop-api'],
      'the restored database holds the project of the backup only',
    );
  });
});
