// Shared pieces of the end-to-end tests: start the backend in serve mode,
// launch the system's Chromium, and tidy both up again.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const kBackendBin = process.env.NORVALE_BIN ?? '';

/** Reason to skip backend tests, or false when they can run. */
export const kSkipReason = kBackendBin
  ? false
  : 'NORVALE_BIN is not set: build the backend and set NORVALE_BIN to the norvale binary to run the end-to-end tests';

/**
 * A folder with a UI build (frontend/dist) to show instead of the one the
 * backend holds, for working on the page without rebuilding the binary.
 */
const kUiDist = process.env.NORVALE_UI_DIST ?? '';

async function serveUiFrom(page, dist) {
  const types = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.svg': 'image/svg+xml' };
  await page.route(
    (url) => !url.pathname.startsWith('/api/'),
    async (route) => {
      const { pathname } = new URL(route.request().url());
      const file = path.join(dist, pathname === '/' ? 'index.html' : pathname.slice(1));
      try {
        await route.fulfill({ body: await readFile(file), contentType: types[path.extname(file)] ?? 'application/octet-stream' });
      } catch {
        await route.fulfill({ status: 404 });
      }
    },
  );
}

export const kArtifactsDir = fileURLToPath(new URL('./artifacts/', import.meta.url));

const kStartTimeoutMs = 20_000;
const kStopTimeoutMs = 5_000;

const kChromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Starts `NORVALE_BIN serve --port 0` with a configuration folder of its own
 * and waits for the line that announces the address. `prefix` is a command
 * line to start it through, e.g. one that changes its view of the file system.
 *
 * Resolves with { url, origin, token, child, configHome, output(), stop() }:
 * `url` is the announced address with its token, `output()` the process's
 * output so far (for failure messages), `stop()` ends the process and removes
 * its folder. Rejects, with the output, if the process exits or stays silent.
 */
export async function startBackend({ bin = kBackendBin, args = [], env = {}, prefix = [] } = {}) {
  if (!bin) throw new Error(kSkipReason);
  const configHome = await mkdtemp(path.join(tmpdir(), 'norvale-e2e-config-'));
  // A prefix runs the backend through another program (which must exec it,
  // so that the child's pid stays the backend's).
  const command = [...prefix, bin, 'serve', '--port', '0', ...args];
  const child = spawn(command[0], command.slice(1), {
    env: { ...process.env, XDG_CONFIG_HOME: configHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });

  const lines = [];
  const record = (stream) => (line) => lines.push(`[${stream}] ${line}`);
  // Both pipes are read to the end, so the backend never blocks on a full pipe.
  const stdout = createInterface({ input: child.stdout });
  createInterface({ input: child.stderr }).on('line', record('stderr'));
  stdout.on('line', record('stdout'));
  const output = () => lines.join('\n');

  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const stop = async () => {
    // A child that never started (bad path) has no pid and will not exit.
    if (child.pid !== undefined && child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), kStopTimeoutMs);
      await exited;
      clearTimeout(timer);
    }
    await rm(configHome, { recursive: true, force: true });
  };

  let url;
  try {
    url = await new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`backend did not announce its address within ${kStartTimeoutMs} ms\n${output()}`)),
        kStartTimeoutMs,
      );
      stdout.on('line', (line) => {
        const match = line.match(/http:\/\/127\.0\.0\.1:\d+\/\S*/);
        if (match) {
          clearTimeout(timer);
          resolve(match[0]);
        }
      });
      child.once('error', (err) => {
        clearTimeout(timer);
        reject(new Error(`cannot start ${bin}: ${err.message}`));
      });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`backend exited (code ${code}, signal ${signal}) before serving\n${output()}`));
      });
    });
  } catch (err) {
    await stop();
    throw err;
  }

  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get('token') ?? '',
    child,
    configHome,
    output,
    stop,
  };
}

/**
 * Launches Chromium with a fresh profile folder. Resolves with
 * { context, newPage(), close() }; `newPage()` collects the page's uncaught
 * errors and console errors in `page.errors` so a test can assert there were none.
 */
export async function launchBrowser() {
  const userDataDir = await mkdtemp(path.join(tmpdir(), 'norvale-e2e-chromium-'));
  let context;
  try {
    // Playwright takes the profile folder here rather than as --user-data-dir.
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: kChromiumArgs,
      viewport: { width: 1200, height: 800 },
    });
  } catch (err) {
    await rm(userDataDir, { recursive: true, force: true });
    throw err;
  }

  return {
    context,
    async newPage() {
      const page = await context.newPage();
      if (kUiDist) await serveUiFrom(page, kUiDist);
      page.errors = [];
      page.on('pageerror', (err) => page.errors.push(`pageerror: ${err.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error') {
          const where = message.location()?.url;
          // Chromium logs every refused call; the page handles those itself
          // (a failed scan, an update check without network).
          if (where?.includes('/api/call/') && message.text().startsWith('Failed to load resource')) return;
          page.errors.push(`console: ${message.text()}${where ? ` (${where})` : ''}`);
        }
      });
      return page;
    },
    async close() {
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

/** Saves a full-page screenshot under e2e/artifacts/ and returns its path. */
export async function saveScreenshot(page, name) {
  await mkdir(kArtifactsDir, { recursive: true });
  const file = path.join(kArtifactsDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

/** Calls a backend operation over HTTP the way the page does; returns the raw Response. */
export function callOperation(backend, op, args = [], { headers = {}, token = backend.token } = {}) {
  const auth = token ? { Authorization: `Bearer ${token}` } : {};
  return fetch(`${backend.origin}/api/call/${op}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...auth, ...headers },
    body: JSON.stringify(args),
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** PHP's built-in server on the fixture, as `php artisan serve` runs it, without artisan's extra child. */
export async function startPhp(folder, port) {
  const child = spawn('php', ['-S', `127.0.0.1:${port}`, '-t', path.join(folder, 'public'), path.join(folder, 'server.php')], {
    cwd: folder,
    stdio: 'ignore',
  });
  const deadline = Date.now() + 15_000;
  for (;;) {
    try {
      await fetch(`http://127.0.0.1:${port}/api/health`);
      break;
    } catch {
      if (Date.now() > deadline) throw new Error('php -S did not answer');
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return {
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Calls an operation that must succeed; its answer parsed, or null when empty. */
export async function call(backend, op, ...args) {
  const response = await callOperation(backend, op, args);
  const text = await response.text();
  assert.equal(response.status, 200, `${op}: ${text}\n${backend.output()}`);
  return text === '' ? null : JSON.parse(text);
}

/** Registers a Laravel project folder, as the add-project dialog does; resolves with the stored project. */
export function saveProject(backend, { name, path, baseUrl = '', frameworkVersion = '' }) {
  return call(backend, 'SaveProject', {
    id: '',
    name,
    path,
    framework: 'laravel',
    frameworkVersion,
    apiFilterMode: 'auto',
    apiFilterValue: '',
    baseUrl,
  });
}
