// Records testdata/chromium_fixture.har: Debian's Chromium, driven by
// playwright-core, calls the fixture Laravel app the way a page would.
// Run by hand when the recording should be renewed:
//   php -S 127.0.0.1:8765 -t tests/fixtures/laravel-app/public tests/fixtures/laravel-app/server.php &
//   NODE_PATH=frontend/node_modules node tests/curl_har/record_har.cjs http://127.0.0.1:8765 OUT.har
const { chromium } = require('playwright-core');
const fs = require('fs');
const os = require('os');
const path = require('path');

async function main() {
  const [base, out] = process.argv.slice(2);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'norvale-har-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    recordHar: { path: out, mode: 'full' },
  });
  try {
    const page = await context.newPage();
    await page.goto(base + '/api/health?probe=1');
    await page.evaluate(async () => {
      const json = { 'Content-Type': 'application/json', Accept: 'application/json' };
      const login = await fetch('/api/auth/login', {
        method: 'POST', headers: json,
        body: JSON.stringify({ email: 'demo@example.test', password: 'fixture-password' }),
      }).then((r) => r.json());
      const auth = { Accept: 'application/json', Authorization: 'Bearer ' + login.data.token };
      await fetch('/api/users?page=2&sort=name&sort=email', { headers: auth });
      await fetch('/api/users', {
        method: 'POST', headers: { ...auth, 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: "Zoë O'Neil", email: 'zoe@example.test', note: 'a\nb $HOME `id`' }),
      });
      const form = new FormData();
      form.append('title', 'Hello');
      form.append('body', 'Multipart body');
      await fetch('/api/posts', { method: 'POST', headers: auth, body: form });
      await fetch('/api/users/1', { method: 'DELETE', headers: auth });
      await fetch('/api/errors/boom', { headers: { Accept: 'application/json' } });
    });
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
