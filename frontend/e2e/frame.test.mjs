// The window's frame against the real backend and a real Laravel project:
// adding a project through the dialog, the inspector loading its endpoints,
// the command palette, the page history shortcuts, removing the project, and
// a scan that cannot find PHP.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { cp, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { call, kSkipReason, launchBrowser, saveProject, saveScreenshot, startBackend } from './harness.mjs';

const kFixture = fileURLToPath(new URL('../../tests/fixtures/laravel-app/', import.meta.url));
const kFixtureSkip = existsSync(path.join(kFixture, 'artisan')) ? false : `no Laravel fixture at ${kFixture}`;
const kSkip = kSkipReason || kFixtureSkip;

// Scanning a project runs PHP in it, which may write caches; tests work on a copy.
async function copyFixture() {
  const parent = await mkdtemp(path.join(tmpdir(), 'norvale-e2e-project-'));
  const folder = path.join(parent, 'shop-api');
  await cp(kFixture, folder, { recursive: true });
  return { folder, remove: () => rm(parent, { recursive: true, force: true }) };
}

// A scan runs `php artisan route:list` and may take a few seconds.
const kScanTimeout = { timeout: 30_000 };

describe('window frame', { skip: kSkip }, () => {
  let backend;
  let browser;
  let page;
  let project;
  let inspection;

  before(async () => {
    project = await copyFixture();
    backend = await startBackend();
    browser = await launchBrowser();
    page = await browser.newPage();
    inspection = await call(backend, 'InspectProject', project.folder);
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    await project?.remove();
  });

  it('adds the project through the dialog and loads its endpoints', async () => {
    const { count, loginRoute, logoutRoute } = inspection.apiDetection;
    assert.ok(count > 0, `the fixture has no API routes: ${JSON.stringify(inspection)}`);
    assert.ok(loginRoute && logoutRoute, `the fixture's auth routes were not detected: ${JSON.stringify(inspection)}`);

    await page.goto(backend.url);
    await page.getByTestId('empty-state').waitFor();
    await saveScreenshot(page, 'frame-empty-state');

    await page.getByTestId('empty-add-project').click();
    const dialog = page.getByTestId('add-project-dialog');
    await dialog.getByText('Laravel', { exact: true }).waitFor();
    await page.getByTestId('choose-folder').click();

    // In the browser the backend's folder chooser is the page's own path dialog.
    const pathDialog = page.getByTestId('dialog');
    await pathDialog.waitFor();
    assert.equal(await page.getByTestId('dialog-title').textContent(), 'Select Project Folder');
    await page.getByTestId('dialog-path').fill(project.folder);
    await page.getByTestId('dialog-ok').click();

    const apiCount = page.getByTestId('api-count');
    await apiCount.waitFor(kScanTimeout);
    const total = inspection.apiDetection.totalCount;
    assert.equal((await apiCount.textContent()).replace(/\s+/g, ' ').trim(), count === total ? `${count}` : `${count} / ${total}`);
    assert.equal(await page.getByTestId('folder-name').textContent(), 'shop-api');
    const authRoutes = page.getByTestId('auth-routes');
    assert.match(await authRoutes.textContent(), /Auth routes detected/);
    assert.ok((await authRoutes.textContent()).includes(loginRoute));
    assert.ok((await authRoutes.textContent()).includes(logoutRoute));
    await saveScreenshot(page, 'frame-add-project-ready');

    await page.getByTestId('add-project-confirm').click();
    await dialog.waitFor({ state: 'detached', ...kScanTimeout });

    assert.equal(await page.getByTestId('active-project').textContent(), 'shop-api');
    await page.getByTestId('endpoint-group').first().waitFor(kScanTimeout);
    assert.equal(await page.getByTestId('endpoint-count').textContent(), String(count));
    // A filter that every path matches opens every group.
    await page.getByTestId('endpoint-filter').fill('/');
    assert.equal(await page.getByTestId('endpoint-item').count(), count);
    await page.getByTestId('endpoint-filter').fill('');

    const [stored] = await call(backend, 'ListProjects');
    assert.equal(stored.path, project.folder);
    assert.equal(await call(backend, 'GetActiveProjectID'), stored.id);
    // The detected login and logout routes became the project's auth routes.
    const endpoints = await call(backend, 'ListEndpoints', stored.id);
    const idOf = (route) => endpoints.find((e) => `${e.method} ${e.path}` === route)?.id;
    assert.equal(stored.loginEndpointId, idOf(loginRoute));
    assert.equal(stored.logoutEndpointId, idOf(logoutRoute));

    await page.getByTestId('last-scan').filter({ hasText: 'just now' }).waitFor();
    await saveScreenshot(page, 'frame-inspector');
  });

  it('finds an endpoint in the command palette and opens it', async () => {
    const [method, routePath] = inspection.apiDetection.loginRoute.split(' ');
    await page.keyboard.press('Control+K');
    const input = page.getByTestId('palette-input');
    await input.fill(routePath);
    const first = page.getByTestId('palette-item').first();
    assert.match(await first.textContent(), new RegExp(`${method}\\s*${routePath.replace(/[{}]/g, '\\$&')}`));
    await saveScreenshot(page, 'frame-command-palette');

    await input.press('Enter');
    await page.getByTestId('command-palette').waitFor({ state: 'detached' });
    assert.ok((await page.getByTestId('selected-endpoint').textContent()).includes(routePath));
  });

  it('goes back and forward through the pages with Control-[ and Control-]', async () => {
    const current = () => page.getByTestId('page').getAttribute('data-page');
    await page.getByTestId('rail-settings').click();
    assert.equal(await current(), 'settings');

    await page.keyboard.press('Control+2');
    await page.keyboard.press('Control+2');
    assert.equal(await current(), 'inspector');
    await page.keyboard.press('Control+BracketLeft');
    assert.equal(await current(), 'settings');
    await page.keyboard.press('Control+BracketRight');
    assert.equal(await current(), 'inspector');
  });

  it('keeps a pasted token in the authentication drawer, and switches to the dark theme', async () => {
    await page.getByTestId('identity').click();
    const drawer = page.getByTestId('auth-drawer');
    await drawer.getByText('No token').waitFor();

    // A pasted token becomes the project's login: previewed, and marked in the top bar.
    await page.getByTestId('auth-paste').fill('e2e-token-abcdef123456');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await page.getByTestId('auth-token').filter({ hasText: 'e2e-to…3456' }).waitFor();
    await page.getByTestId('identity-token').waitFor();
    await saveScreenshot(page, 'frame-auth-drawer');

    await page.getByTestId('auth-clear').click();
    await drawer.getByText('No token').waitFor();
    await page.getByTestId('identity-token').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await page.getByTestId('auth-drawer').waitFor({ state: 'detached' });

    const toggle = page.getByTestId('theme-toggle');
    if ((await page.locator('html').getAttribute('data-theme')) !== 'dark') await toggle.click();
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    assert.equal(await toggle.getAttribute('title'), 'Switch to light mode');
    await saveScreenshot(page, 'frame-inspector-dark');
    await toggle.click();
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'light');
  });

  it('removes the project after confirmation', async () => {
    await page.getByTestId('project-switcher').click();
    await page.getByTestId('project-remove').click();
    const confirm = page.getByTestId('confirm-dialog');
    assert.match(await confirm.textContent(), /Remove shop-api\?/);
    await page.getByTestId('confirm-ok').click();

    await page.getByTestId('empty-state').waitFor();
    assert.deepEqual(await call(backend, 'ListProjects'), []);
    assert.equal(await call(backend, 'GetActiveProjectID'), '');
    assert.deepEqual(page.errors, []);
  });
});

// Hides the PHP interpreter from the backend: a private mount namespace in
// which the interpreter's file is covered by /dev/null (not executable), and
// a login shell that answers nothing.
function hidePHPPrefix() {
  let php;
  try {
    php = execFileSync('sh', ['-c', 'readlink -f "$(command -v php)"'], { encoding: 'utf8' }).trim();
    execFileSync('unshare', ['-m', 'sh', '-c', `mount --bind /dev/null "${php}"`], { stdio: 'ignore' });
  } catch {
    return null;
  }
  return ['unshare', '-m', 'sh', '-c', `mount --bind /dev/null "${php}" && exec "$0" "$@"`];
}

const kHidePHP = kSkip ? null : hidePHPPrefix();

describe('scan without PHP', { skip: kSkip || (kHidePHP ? false : 'cannot hide PHP here (needs unshare -m)') }, () => {
  let backend;
  let browser;
  let project;

  before(async () => {
    project = await copyFixture();
    backend = await startBackend({ prefix: kHidePHP, env: { SHELL: '/bin/false' } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    await project?.remove();
  });

  const kAdvice = 'Install PHP and ensure it is available in your PATH to scan Laravel routes.';

  it('shows the php_not_found advice for the project and in the add-project dialog', async () => {
    await saveProject(backend, { name: 'shop-api', path: project.folder });
    const page = await browser.newPage();
    await page.goto(backend.url);

    const card = page.getByTestId('scan-error');
    await card.waitFor(kScanTimeout);
    assert.equal(await card.getAttribute('data-code'), 'php_not_found');
    assert.equal(await page.getByTestId('scan-error-title').textContent(), 'PHP not found');
    assert.equal(await page.getByTestId('scan-error-advice').textContent(), kAdvice);
    assert.match(await page.getByTestId('scan-error-message').textContent(), /php not found/i);
    await saveScreenshot(page, 'frame-scan-error-php');

    // The same folder again is not inspected (saving would overwrite the
    // project): the dialog offers the registered project instead.
    await page.getByTestId('project-switcher').click();
    await page.getByTestId('project-add').click();
    await page.getByTestId('choose-folder').click();
    await page.getByTestId('dialog-path').fill(project.folder);
    await page.getByTestId('dialog-ok').click();
    await page.getByTestId('project-exists').waitFor();
    await saveScreenshot(page, 'frame-add-project-exists');

    // Another copy of the project: detected, but not scannable.
    const other = await copyFixture();
    await page.getByTestId('choose-other').click();
    await page.getByTestId('dialog-path').fill(other.folder);
    await page.getByTestId('dialog-ok').click();
    const inDialog = page.getByTestId('inspect-scan-error');
    await inDialog.waitFor(kScanTimeout);
    assert.ok((await inDialog.textContent()).includes(kAdvice));
    assert.equal(await page.getByTestId('add-project-confirm').isDisabled(), true);
    await saveScreenshot(page, 'frame-add-project-php-missing');
    assert.deepEqual(page.errors, []);
    await page.close();
    await other.remove();
  });
});
