// The dashboard against the real backend and the Laravel fixture served by
// PHP on loopback: requests recorded through the backend show up as the
// status mix, latency, volume, heat map, method shares, flaky endpoints,
// coverage and recent activity, and an endpoint opens in the inspector.
// Screenshots of each tab, light and dark, land in e2e/artifacts/.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { call, callOperation, freePort, kSkipReason, launchBrowser, saveProject, saveScreenshot, startBackend, startPhp } from './harness.mjs';

const kFixture = fileURLToPath(new URL('../../tests/fixtures/laravel-app/', import.meta.url));
const kSkip = kSkipReason || (existsSync(path.join(kFixture, 'artisan')) ? false : `no Laravel fixture at ${kFixture}`);
const kSlow = { timeout: 30_000 };

describe('dashboard', { skip: kSkip }, () => {
  let parent;
  let folder;
  let php;
  let backend;
  let browser;
  let page;
  let projectID;
  let endpoints;
  let closedPort;

  const text = (testid) => page.getByTestId(testid).textContent();

  /** Screenshots in both themes, once the colour transitions have finished. */
  async function shots(name) {
    const settle = () => page.waitForTimeout(400);
    await saveScreenshot(page, `dashboard-${name}-light`);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await settle();
    await saveScreenshot(page, `dashboard-${name}-dark`);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await settle();
  }

  /** Scrolls the dashboard to its end, for the cards below the fold. */
  const scrollToEnd = () =>
    page.getByTestId('dashboard').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });

  /** Sends a request of a scanned endpoint through the backend, as the Send button does. */
  async function send(method, routePath, { body = '', baseUrl } = {}) {
    const endpoint = endpoints.find((e) => e.method === method && e.path === routePath);
    assert.ok(endpoint, `no endpoint ${method} ${routePath}`);
    const input = { projectID, endpointID: endpoint.id, accountID: '', method, path: routePath, headers: {}, body };
    if (baseUrl) input.baseUrl = baseUrl;
    // A refused connection is an answer with an error, recorded all the same.
    await callOperation(backend, 'ExecuteRequest', [input]);
  }

  before(async () => {
    parent = await mkdtemp(path.join(tmpdir(), 'norvale-e2e-dashboard-'));
    folder = path.join(parent, 'shop-api');
    await cp(kFixture, folder, { recursive: true });
    const port = await freePort();
    closedPort = await freePort();
    php = await startPhp(folder, port);
    backend = await startBackend();

    const project = await saveProject(backend, {
      name: 'shop-api',
      path: folder,
      frameworkVersion: '8.83',
      baseUrl: `http://127.0.0.1:${port}`,
    });
    projectID = project.id;
    await call(backend, 'SetActiveProjectID', projectID);
    endpoints = await call(backend, 'ScanWorkspace', projectID);

    // Seven runs: three answered 200, a 422, a 401, a 500 and one that
    // could not connect. The health check both passes and fails: flaky.
    await send('GET', '/api/health');
    await send('GET', '/api/health');
    await send('GET', '/api/health');
    await send('POST', '/api/auth/login', { body: '{}' });
    await send('GET', '/api/users');
    await send('GET', '/api/errors/boom');
    await send('GET', '/api/health', { baseUrl: `http://127.0.0.1:${closedPort}` });
    await call(backend, 'SaveEndpointTests', {
      projectID,
      endpointKey: 'GET /api/health',
      tests: [{ kind: 'status', op: 'eq', expected: '200' }],
    });

    browser = await launchBrowser();
    page = await browser.newPage();
  });

  afterEach(async (t) => {
    if (page && t.passed === false) await saveScreenshot(page, `dashboard-failed-${t.name.slice(0, 40).replace(/\W+/g, '-')}`);
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    await php?.stop();
    if (parent) await rm(parent, { recursive: true, force: true });
  });

  it('shows the status mix, latency and volume of the recorded runs', async () => {
    await page.goto(backend.url);
    await page.getByTestId('rail-dashboard').click();
    await page.getByTestId('total-runs').waitFor(kSlow);

    assert.equal(await text('dashboard-project'), 'shop-api');
    assert.match(await text('dashboard-meta'), /Laravel · 8\.83 · http:\/\/127\.0\.0\.1:\d+/);
    assert.equal(await text('total-runs'), '7 runs');
    // (422 + 401 + 500 + the refused connection) of 7.
    assert.equal(await text('error-rate'), '57.1%');
    const buckets = await page
      .getByTestId('status-bucket')
      .evaluateAll((els) => els.map((e) => `${e.dataset.bucket}=${e.querySelector('.count').textContent}`));
    assert.deepEqual(buckets, ['2xx=3', '4xx=2', '5xx=1', 'err=1']);
    assert.equal(await text('volume-total'), '7');

    // Six runs got an answer; the tooltip names the rule and the position.
    const p95 = page.getByTestId('latency-p95');
    const tip = p95.locator('[role="tooltip"]');
    const tipText = await tip.textContent();
    assert.ok(tipText.startsWith('95% of requests faster. '), tipText);
    assert.ok(tipText.includes('⌊0.95 × (n − 1)⌋') && tipText.includes('counted from 0'), tipText);
    assert.ok(tipText.includes('n = 6, position 4'), tipText);
    assert.equal(await tip.isVisible(), false);
    await p95.hover();
    await tip.waitFor({ state: 'visible' });
    await shots('latency-tooltip');
    await page.mouse.move(5, 5);
  });

  it('shows the insights: series, heat map, method shares and flaky endpoints', async () => {
    assert.equal(await page.getByTestId('slowest-endpoint').count(), 4);
    assert.match(await page.getByTestId('most-used-endpoint').first().textContent(), /GET\s*\/api\/health\s*4/);
    assert.equal(await page.getByTestId('failures-endpoint').count(), 4);

    assert.equal(await text('usage-total'), '7');
    // Everything ran just now, so the peak hour is this UTC hour (or the one
    // before, should the hour have turned since).
    const hours = [new Date(), new Date(Date.now() - 3600_000)].map((d) => `${String(d.getUTCHours()).padStart(2, '0')}:00 7 req`);
    assert.ok(hours.includes(await text('peak-hour')), await text('peak-hour'));
    assert.equal(await page.locator('[data-testid="heat-cell"][data-level="4"]').count(), 1);
    assert.match(await text('by-method'), /GET.*86%.*POST.*14%.*PUT.*0%.*PATCH.*0%.*DELETE.*0%/);

    assert.equal(await page.getByTestId('flaky-endpoint').count(), 1);
    assert.match(await text('flaky-endpoint'), /\/api\/health.*4 runs.*3 pass.*1 fail/);
    assert.equal((await text('flaky-overall')).replace(/\s+/g, ' ').trim(), 'Overall · 4 runs 75% pass');
    await shots('overview');
    await scrollToEnd();
    await shots('overview-end');

    await page.getByTestId('dashboard-range').selectOption('30');
    await page.getByTestId('volume-card').getByText('Volume · 30d').waitFor();
    assert.equal(await text('volume-total'), '7');
    await page.getByTestId('dashboard-range').selectOption('7');
  });

  it('shows coverage and the unused endpoints, and opens one in the inspector', async () => {
    await page.getByTestId('dashboard-tab-discovery').click();
    await page.getByTestId('coverage').waitFor(kSlow);
    const total = endpoints.length;
    const card = (testid) => page.getByTestId(testid).textContent();
    assert.equal(await text('coverage'), `${Math.round((4 / total) * 100)}%`);
    assert.ok((await card('coverage-card')).includes(`4 of ${total} endpoints called`));
    assert.ok((await card('coverage-card')).includes(`${total - 4} endpoints never called.`));
    assert.ok((await card('test-coverage-card')).includes(`1 of ${total} have tests/captures`));
    assert.equal(await text('unused-count'), String(total - 4));
    assert.equal(await page.getByTestId('unused-endpoint').count(), Math.min(30, total - 4));
    assert.ok((await card('stale-card')).includes('No stale endpoints in last 30 days.'));
    await shots('discovery');

    const unused = page.getByTestId('unused-endpoint').filter({ hasText: '/api/posts' }).first();
    const label = (await unused.locator('.path').textContent()).trim();
    await unused.click();
    await page.getByTestId('selected-endpoint').filter({ hasText: label }).waitFor(kSlow);
    assert.equal(await page.getByTestId('page').getAttribute('data-page'), 'inspector');
  });

  it('lists the recent requests, failures, collection runs and the latest snapshot', async () => {
    // A collection run and one more request while the page is away: the
    // dashboard reads them on return.
    const id = (method, routePath) => endpoints.find((e) => e.method === method && e.path === routePath).id;
    const collection = await call(backend, 'SaveCollection', {
      id: '',
      projectID,
      name: 'Smoke',
      description: '',
      sortOrder: 0,
      items: [{ endpointID: id('GET', '/api/health') }, { endpointID: id('GET', '/api/users') }],
    });
    await call(backend, 'RunCollection', collection.id);
    const runs = await call(backend, 'ListLastCollectionRuns', projectID);
    const run = runs[collection.id];
    await send('GET', '/api/health');
    await page.getByTestId('rail-dashboard').click();
    await page.getByTestId('dashboard-tab-activity').click();
    await page.getByTestId('recent-entry').first().waitFor(kSlow);

    assert.equal(await page.getByTestId('recent-entry').count(), 5);
    assert.match(await page.getByTestId('recent-entry').first().textContent(), /GET\s*200\s*\/api\/health/);
    const history = await call(backend, 'ListHistory', projectID, 100);
    const failed = history.filter((h) => h.error || h.responseStatus >= 400);
    const failures = await page.getByTestId('failure-entry').evaluateAll((els) => els.map((e) => e.textContent));
    assert.equal(failures.length, Math.min(8, failed.length));
    assert.ok(failures.some((f) => /GET\s*ERR\s*\/api\/health/.test(f)), failures.join(' | '));
    assert.ok(failures.some((f) => /POST\s*422\s*\/api\/auth\/login/.test(f)), failures.join(' | '));
    assert.ok((await text('latest-snapshot')).includes(`${endpoints.length} endpoints`));
    const total = run.passCount + run.failCount + run.skipCount;
    assert.match(await text('collection-run'), new RegExp(`Smoke\\s*${run.passCount}/${total} · `));
    await shots('activity');

    await page.getByTestId('dashboard-tab-overview').click();
    await page.getByTestId('total-runs').filter({ hasText: `${history.length} runs` }).waitFor(kSlow);
    assert.deepEqual(page.errors, []);
  });
});
