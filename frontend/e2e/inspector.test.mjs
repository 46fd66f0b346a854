// One journey through the request inspector against the real backend and the
// Laravel fixture application served by PHP on loopback: logging in with an
// account, protected requests, tests and captures, validation errors, an
// exception, a stopped server, replay, persistence across a reload, a renamed
// environment variable, and the keyboard alone. Screenshots of the main
// states, light and dark, land in e2e/artifacts/.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { call, freePort, kSkipReason, launchBrowser, saveScreenshot, startBackend, startPhp } from './harness.mjs';

const kFixture = fileURLToPath(new URL('../../tests/fixtures/laravel-app/', import.meta.url));
const kSkip = kSkipReason || (existsSync(path.join(kFixture, 'artisan')) ? false : `no Laravel fixture at ${kFixture}`);
const kSlow = { timeout: 30_000 };

describe('request inspector journey', { skip: kSkip }, () => {
  let parent;
  let folder;
  let port;
  let php;
  let backend;
  let browser;
  let page;
  let projectID;

  /** Screenshots in the light theme and again in the dark one. */
  async function shots(name) {
    await saveScreenshot(page, `inspector-${name}-light`);
    await setTheme('dark');
    await saveScreenshot(page, `inspector-${name}-dark`);
    await setTheme('light');
  }

  /** Shows a theme the way the page switches it: without transitions, drawn before going on. */
  async function setTheme(theme) {
    await page.evaluate(
      (value) =>
        new Promise((resolve) => {
          const root = document.documentElement;
          root.dataset.themeSwitching = '';
          root.dataset.theme = value;
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              delete root.dataset.themeSwitching;
              resolve();
            }),
          );
        }),
      theme,
    );
  }

  /** Opens an endpoint through the filter. */
  async function openEndpoint(method, routePath) {
    const filter = page.getByTestId('endpoint-filter');
    await filter.fill(routePath);
    const item = page.locator(`[data-testid="endpoint-item"][title="${method} ${routePath}"]`);
    await item.click();
    await page.getByTestId('selected-endpoint').filter({ hasText: routePath }).waitFor();
    await filter.fill('');
  }

  async function execute() {
    await page.getByTestId('execute').click();
    await page.getByTestId('execute').filter({ hasText: 'Execute' }).waitFor(kSlow);
  }

  const status = () => page.getByTestId('response-status').textContent();

  before(async () => {
    parent = await mkdtemp(path.join(tmpdir(), 'norvale-e2e-inspector-'));
    folder = path.join(parent, 'shop-api');
    await cp(kFixture, folder, { recursive: true });
    port = await freePort();
    php = await startPhp(folder, port);
    backend = await startBackend();
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  });

  afterEach(async (t) => {
    // The state a failed step left behind, for reading the failure.
    if (page && t.passed === false) await saveScreenshot(page, `inspector-failed-${t.name.slice(0, 40).replace(/\W+/g, '-')}`);
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    await php?.stop();
    if (parent) await rm(parent, { recursive: true, force: true });
  });

  it('adds the project and lists its endpoints in groups', async () => {
    await page.goto(backend.url);
    await page.getByTestId('empty-add-project').click();
    await page.getByTestId('choose-folder').click();
    await page.getByTestId('dialog-path').fill(folder);
    await page.getByTestId('dialog-ok').click();
    await page.getByTestId('add-project-confirm').waitFor(kSlow);
    await page.getByTestId('add-project-confirm').click();
    await page.getByTestId('add-project-dialog').waitFor({ state: 'detached', ...kSlow });
    await page.getByTestId('endpoint-group').first().waitFor(kSlow);

    [{ id: projectID }] = await call(backend, 'ListProjects');
    const groups = await page.getByTestId('endpoint-group').evaluateAll((els) => els.map((e) => e.dataset.group));
    assert.ok(groups.includes('Auth') && groups.includes('Users'), groups.join(','));

    // The base URL points at the PHP server.
    await page.getByTestId('base-url').click();
    await page.getByTestId('base-url-input').fill(`http://127.0.0.1:${port}`);
    await page.getByTestId('base-url-input').press('Enter');
    await page.getByTestId('base-url').filter({ hasText: String(port) }).waitFor();

    // An account that holds the demo password.
    await call(backend, 'SaveProjectAccount', {
      id: '', projectID, label: 'Demo', kind: 'login', scheme: 'bearer', username: 'demo@example.test',
      password: 'fixture-password', apiKeyHeader: '', apiKeyIn: 'header', totpParam: '', loginEndpointId: '',
      loginBodyTemplate: '', tokenPath: '', isDefault: true, sortOrder: 0,
    });
    await page.reload();
    await page.getByTestId('endpoint-group').first().waitFor(kSlow);
    await shots('list-groups');
  });

  it('picks the logout route by searching for it', async () => {
    await page.getByTestId('auth-routes-button').click();
    const picker = page.getByTestId('logout-picker');
    await picker.getByRole('button').click();
    await picker.getByPlaceholder('Search endpoints...').fill('auth/logout');
    const options = await picker.getByRole('option').allTextContents();
    assert.deepEqual(options.map((t) => t.replace(/\s+/g, ' ').trim()), ['— None —', 'POST /api/auth/logout']);
    await shots('auth-routes-picker');
    await picker.getByPlaceholder('Search endpoints...').press('Enter');
    await picker.getByRole('button', { name: /auth\/logout/ }).waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByTestId('auth-routes-button').and(page.locator('.on')).waitFor();
    const endpoints = await call(backend, 'ListEndpoints', projectID);
    const logout = endpoints.find((e) => e.method === 'POST' && e.path === '/api/auth/logout');
    const [project] = await call(backend, 'ListProjects');
    assert.equal(project.logoutEndpointId, logout.id);
  });

  it('fills the login body from the account, executes it and captures the token', async () => {
    await openEndpoint('POST', '/api/auth/login');
    const editor = page.getByTestId('body-editor');
    await editor.filter({ hasText: 'demo@example.test' }).waitFor();
    assert.match(await editor.textContent(), /fixture-password/);
    await execute();
    assert.equal(await status(), '200');
    await page.getByText(/^Token captured · /).waitFor();
  });

  it('executes a protected endpoint: status, headers, timeline', async () => {
    await openEndpoint('GET', '/api/users');
    await execute();
    assert.equal(await status(), '200');
    await page.getByTestId('json-viewer').filter({ hasText: 'Demo User' }).waitFor();
    await page.getByRole('tab', { name: 'Headers' }).last().click();
    assert.match(await page.getByTestId('response-headers').textContent(), /content-type/i);
    await page.getByRole('tab', { name: 'JSON' }).click();
    await shots('request-response');

    await page.getByTestId('timeline').click();
    await page.getByTestId('timeline-dialog').getByText('DNS → TCP → TLS → server processing → TTFB → DL').waitFor();
    await shots('timeline-dialog');
    await page.keyboard.press('Escape');
    await page.getByTestId('timeline-dialog').waitFor({ state: 'detached' });

    for (const mode of ['tree', 'table', 'raw', 'json']) {
      await page.getByTestId(`viewer-${mode}`).click();
      await page.getByTestId(`${mode}-viewer`).waitFor();
    }
  });

  it('saves a status test and a JSON-path capture and shows their results', async () => {
    await page.getByTestId('tests-tab').click();
    await page.getByTestId('add-test').click();
    await page.getByTestId('save-tests').click();
    await page.getByTestId('captures-tab').click();
    await page.getByTestId('add-capture').click();
    await page.getByTestId('capture-name').fill('first_email');
    await page.getByTestId('capture-path').fill('$.data[0].email');
    await page.getByTestId('save-captures').click();
    await page.getByTestId('save-captures').and(page.locator(':disabled')).waitFor();

    await execute();
    await page.getByTestId('tests-tab').filter({ hasText: 'Tests · 1/1' }).waitFor();
    await page.getByTestId('tests-tab').click();
    assert.match(await page.getByTestId('test-result').textContent(), /✓/);

    await page.getByTestId('captures-button').click();
    const panel = page.getByTestId('captures-panel');
    await panel.getByText('first_email').waitFor();
    // Masked until shown.
    assert.ok(!(await panel.textContent()).includes('demo@example.test'));
    await page.keyboard.press('Escape');
  });

  it('shows the 422 body of a request that fails validation', async () => {
    await openEndpoint('POST', '/api/users');
    const content = page.getByTestId('body-editor').locator('.cm-content');
    await content.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('{}');
    await execute();
    assert.equal(await status(), '422');
    await page.getByTestId('viewer-raw').click();
    assert.match(await page.getByTestId('raw-viewer').textContent(), /errors/);
  });

  it('keeps multipart parts when the user opens another endpoint and comes back', async () => {
    await openEndpoint('POST', '/api/users');
    await page.getByRole('button', { name: 'Multipart', exact: true }).click();
    await page.getByRole('button', { name: 'Add part' }).click();
    await page.getByPlaceholder('name', { exact: true }).fill('avatar');
    await page.getByPlaceholder('value', { exact: true }).fill('plain text part');
    await openEndpoint('GET', '/api/users');
    await openEndpoint('POST', '/api/users');
    assert.equal(await page.getByPlaceholder('name', { exact: true }).inputValue(), 'avatar');
    assert.equal(await page.getByPlaceholder('value', { exact: true }).inputValue(), 'plain text part');
    await page.getByRole('button', { name: 'JSON', exact: true }).first().click();
    await page.getByTestId('body-editor').waitFor();
  });

  it('shows the exception card of a route that throws', async () => {
    await openEndpoint('GET', '/api/errors/boom');
    await execute();
    assert.equal(await status(), '500');
    const card = page.getByTestId('exception-card');
    await card.waitFor(kSlow);
    assert.match(await card.textContent(), /Something went wrong on purpose/);
    await card.getByRole('button', { name: /Stack trace \(\d+\)/ }).click();
    await page.getByTestId('stack-trace').waitFor();
    await shots('exception-card');
  });

  it('replays an entry from the history', async () => {
    await openEndpoint('GET', '/api/users');
    await page.getByTestId('history-tab').click();
    await page.getByTestId('replay').first().click();
    await page.getByText('Replayed', { exact: true }).waitFor(kSlow);
    assert.equal(await status(), '200');
  });

  it('says "Connection refused" once the server has stopped', async () => {
    await php.stop();
    await execute();
    const card = page.getByTestId('error-card');
    await card.waitFor();
    assert.match(await card.textContent(), /Connection refused/);
    await shots('error-card');
    php = await startPhp(folder, port);
  });

  it('keeps tabs, pins and group order across a reload', async () => {
    // Pin the open endpoint and move the last group to the top.
    const row = page.locator('[data-testid="endpoint-item"][title="GET /api/users"]').locator('..');
    await row.hover();
    await row.getByTestId('pin').click();
    const names = await page.getByTestId('endpoint-group').evaluateAll((els) => els.map((e) => e.dataset.group));
    const last = names.at(-1);
    const firstReal = names.find((n) => n !== 'Pinned');
    await page.locator(`[data-group="${last}"]`).dragTo(page.locator(`[data-group="${firstReal}"]`));
    const before = await page.getByTestId('endpoint-group').evaluateAll((els) => els.map((e) => e.dataset.group));
    assert.equal(before[0], 'Pinned');
    assert.equal(before[1], last);
    const tabsBefore = await page.getByTestId('tab').allTextContents();

    await page.reload();
    await page.getByTestId('endpoint-group').first().waitFor(kSlow);
    assert.deepEqual(await page.getByTestId('endpoint-group').evaluateAll((els) => els.map((e) => e.dataset.group)), before);
    assert.deepEqual(await page.getByTestId('tab').allTextContents(), tabsBefore);
  });

  it('rewrites references when an environment variable is renamed', async () => {
    await page.getByTestId('env-switcher').click();
    await page.getByTestId('env-new').click();
    await page.getByTestId('env-name-input').fill('dev');
    await page.getByTestId('env-add-var').click();
    await page.getByTestId('env-var-key').fill('host');
    await page.getByTestId('env-var-value').fill(`127.0.0.1:${port}`);
    await page.getByTestId('env-save').click();
    await page.getByTestId('env-dialog').waitFor({ state: 'detached' });
    await page.getByTestId('env-switcher').click();
    await page.getByTestId('env-option').click();
    await page.getByTestId('env-name').filter({ hasText: 'dev' }).waitFor();

    const setBaseUrl = async (text) => {
      // Beside the text, as a pill there opens its own panel.
      const box = await page.getByTestId('base-url').boundingBox();
      await page.getByTestId('base-url').click({ position: { x: box.width - 4, y: box.height / 2 } });
      await page.getByTestId('base-url-input').fill(text);
      await page.getByTestId('base-url-input').press('Enter');
    };
    await setBaseUrl('http://{{ host }}');
    await page.locator('[data-testid="base-url"] [data-variable="host"]').waitFor();
    // Its pill opens the variable's panel, which leads to the environment editor.
    await page.locator('[data-testid="base-url"] [data-variable="host"]').click();
    const panel = page.getByTestId('pill-panel');
    assert.match(await panel.getByTestId('pill-variable').inputValue(), /^host$/);
    await saveScreenshot(page, 'inspector-pill-panel-light');
    await panel.getByTestId('pill-edit').click();
    await page.getByTestId('env-dialog').waitFor();
    assert.equal(await page.getByTestId('env-name-input').inputValue(), 'dev');
    await page.keyboard.press('Escape');
    await page.getByTestId('env-dialog').waitFor({ state: 'detached' });

    // A stored body that refers to the variable (with inner blanks too).
    await openEndpoint('POST', '/api/users');
    const content = page.getByTestId('body-editor').locator('.cm-content');
    await content.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText('{"note": "{{ host }}", "again": "{{host}}"}');

    await page.getByTestId('env-switcher').click();
    await page.getByTestId('env-edit').click();
    await page.getByTestId('env-var-key').fill('api_host');
    await page.getByTestId('env-save').click();
    await page.getByTestId('env-dialog').waitFor({ state: 'detached' });

    await page.locator('[data-testid="base-url"] [data-variable="api_host"]').waitFor();
    const [project] = await call(backend, 'ListProjects');
    assert.equal(project.baseUrl, 'http://{{api_host}}');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('norvale:ui')).requestBodies);
    const body = Object.entries(stored).find(([key]) => key.endsWith('::POST::/api/users'))[1];
    assert.equal(JSON.parse(body).note, '{{api_host}}');
    assert.equal(JSON.parse(body).again, '{{api_host}}');
    await saveScreenshot(page, 'inspector-environment-renamed');

    await setBaseUrl(`http://127.0.0.1:${port}`);
    await page.getByTestId('base-url').filter({ hasText: String(port) }).waitFor();
  });

  it('drives the list, a tab and Execute with the keyboard alone', async () => {
    const filter = page.getByTestId('endpoint-filter');
    await filter.focus();
    await filter.fill('health');
    await page.keyboard.press('ArrowDown'); // to the first group
    await page.keyboard.press('ArrowDown'); // into its first endpoint
    await page.keyboard.press('Enter');
    await page.getByTestId('selected-endpoint').filter({ hasText: '/api/health' }).waitFor();
    // Out of the list (where Control-Enter opens a new tab) to the tabs, then execute.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Control+Enter');
    await page.getByTestId('response-status').filter({ hasText: '200' }).waitFor(kSlow);
    const tabs = await page.getByTestId('tab').count();
    await page.keyboard.press('Control+w');
    assert.equal(await page.getByTestId('tab').count(), tabs - 1);
    assert.deepEqual(page.errors, []);
  });
});
