// The served page against the real backend: the page loads and reads the
// build information, and the HTTP bridge guards its calls.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { callOperation, kSkipReason, launchBrowser, saveScreenshot, startBackend } from './harness.mjs';

const kVersion = '0.1.0-beta.2';

describe('norvale serve', { skip: kSkipReason }, () => {
  let backend;
  let browser;

  before(async () => {
    backend = await startBackend();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
  });

  it('shows the build information and keeps working after a reload without the token', async () => {
    const page = await browser.newPage();
    await page.goto(backend.url);
    // The build information lives under Settings, which the page remembers across the reload.
    await page.getByTestId('rail-settings').click();
    await page.getByTestId('settings-about').click();

    const version = page.getByTestId('app-version');
    await version.filter({ hasText: kVersion }).waitFor({ timeout: 10_000 });
    assert.equal(await version.textContent(), kVersion);
    assert.notEqual(await page.getByTestId('app-platform').textContent(), '');
    assert.match(await page.getByTestId('app-channel').textContent(), /^(stable|development)$/);
    assert.ok(!page.url().includes('token='), `token left in the address: ${page.url()}`);
    await saveScreenshot(page, 'shell');

    await page.reload();
    await page.getByTestId('settings-about').click();
    await version.filter({ hasText: kVersion }).waitFor({ timeout: 10_000 });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  const guardCases = [
    { name: 'without the token', options: { token: '' }, status: 401 },
    { name: 'with a wrong token', options: { token: 'not-the-token' }, status: 401 },
    { name: 'from a foreign origin', options: { headers: { Origin: 'http://evil.example' } }, status: 403 },
    { name: 'with the token', options: {}, status: 200, result: kVersion },
  ];
  for (const c of guardCases) {
    it(`answers AppVersion ${c.name} with ${c.status}`, async () => {
      const response = await callOperation(backend, 'AppVersion', [], c.options);
      const text = await response.text();
      assert.equal(response.status, c.status, `body: ${text}\n${backend.output()}`);
      if (c.result !== undefined) assert.deepEqual(JSON.parse(text), c.result);
      else assert.equal(typeof JSON.parse(text).error, 'string', `error body: ${text}`);
    });
  }
});
