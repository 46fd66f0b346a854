#!/usr/bin/env node
// The inspector page under load, in headless Chromium: first render of the
// endpoint list, one filter keystroke, one keystroke in the body editor, and
// a large JSON response in each viewer. The page is the production build
// (frontend/dist) served with a stand-in for the backend's operations, so
// only the page's own work is timed. Each figure is reported beside a
// baseline measured in the same run (20 endpoints, a 5 KB response) and as a
// ratio to it; the response figures also as a multiple of a bare JSON.parse
// of the same body in the same page.
//
// A keystroke is timed from the key event until the page has updated and laid
// out (the work that must fit in a 16 ms frame); "to next frame" adds the wait
// for the frame that shows it.
//
// Usage: (cd frontend && npm run build) && node bench/inspector_ui_bench.mjs [endpoints] [megabytes]

import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');

// NORVALE_UI_DIST times another build of the page (e.g. one of main, for a before/after).
const kDist = process.env.NORVALE_UI_DIST ?? fileURLToPath(new URL('../frontend/dist/', import.meta.url));
const kEndpoints = Number(process.argv[2] ?? 2000);
const kMegabytes = Number(process.argv[3] ?? 5);
const kRuns = 5;

const kResources = ['users', 'posts', 'orders', 'invoices', 'products', 'carts', 'teams', 'projects', 'tickets', 'events'];
const kMethods = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'];

function endpoints(count) {
  return Array.from({ length: count }, (_, i) => {
    const resource = `${kResources[i % kResources.length]}${Math.floor(i / 50)}`;
    const method = kMethods[i % kMethods.length];
    return {
      id: `p1#${i}`,
      method,
      path: `/api/v1/${resource}/${i}/{id}`,
      name: `api.${resource}.${['index', 'store', 'update', 'update', 'destroy'][i % 5]}${i}`,
      handler: `App\\Http\\Controllers\\${resource}Controller@action${i}`,
      middleware: ['api', 'auth:sanctum'],
      source: {},
      authRole: 'none',
    };
  });
}

function bigBody(bytes) {
  const row = (i) => ({ id: i, name: `Item ${i}`, email: `user${i}@example.test`, tags: ['a', 'b'], active: i % 2 === 0 });
  const rows = [];
  let size = 20;
  for (let i = 0; size < bytes; i++) {
    const r = row(i);
    rows.push(r);
    size += JSON.stringify(r).length + 1;
  }
  return JSON.stringify({ data: rows, meta: { count: rows.length } });
}

function backend(list, body) {
  const project = {
    id: 'p1', name: 'bench', path: '/srv/bench', framework: 'laravel', frameworkVersion: '8', status: 'connected',
    apiFilterMode: 'all', apiFilterValue: '', baseUrl: 'http://127.0.0.1:9', createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
  };
  const answers = {
    ListOperations: [],
    ListProjects: [project],
    GetActiveProjectID: 'p1',
    ListEndpoints: list,
    ExecuteRequest: {
      status: 200, statusText: 'OK', headers: { 'Content-Type': ['application/json'] }, body, durationMs: 12,
      sizeBytes: body.length, timeline: { dnsMs: 1, connectMs: 1, tlsMs: 0, ttfbMs: 8, downloadMs: 2 },
    },
    AppVersion: '0.0.0',
    DetectProject: { detected: true, confidence: 1 },
  };
  return answers;
}

async function serve() {
  let answers = {};
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/api/call/')) {
      const op = url.pathname.slice('/api/call/'.length);
      const value = op in answers ? answers[op] : op.startsWith('List') ? [] : null;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(value === null ? '' : JSON.stringify(value));
      return;
    }
    if (url.pathname === '/api/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      return; // held open, silent
    }
    const file = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    try {
      const data = await readFile(path.join(kDist, file));
      const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : 'text/html';
      res.writeHead(200, { 'Content-Type': type });
      res.end(data);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, url: `http://127.0.0.1:${server.address().port}/?token=bench`, set: (a) => (answers = a) };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(context, site, list, body) {
  site.set(backend(list, body));
  const page = await context.newPage();
  await page.addInitScript(() => {
    localStorage.clear();
    new MutationObserver((_m, observer) => {
      if (document.querySelector('[data-testid="endpoint-group"]')) {
        window.__listShown = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(site.url);
  await page.waitForSelector('[data-testid="endpoint-group"]', { timeout: 60_000 });
  const firstRender = await page.evaluate(() => window.__listShown);

  // One keystroke that keeps every endpoint (each path has "/"), then one that narrows.
  const keystroke = async (text) =>
    page.evaluate(async (value) => {
      const input = document.querySelector('[data-testid="endpoint-filter"]');
      const t0 = performance.now();
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      // The page updates in microtasks; a task queued now runs after them.
      await new Promise((r) => setTimeout(r, 0));
      void document.body.offsetHeight;
      const work = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(() => r()));
      const frame = performance.now() - t0;
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(() => r()));
      await new Promise((r) => setTimeout(r, 50));
      return { work, frame };
    }, text);
  const wide = [];
  const narrow = [];
  for (let i = 0; i < kRuns; i++) {
    wide.push(await keystroke('/'));
    narrow.push(await keystroke('users1'));
  }

  // A POST endpoint's body editor, a blank typed at its end.
  await page.fill('[data-testid="endpoint-filter"]', 'post');
  await page.locator('[data-testid="endpoint-item"]', { hasText: 'POST' }).first().click();
  await page.fill('[data-testid="endpoint-filter"]', '');
  await page.waitForSelector('[data-testid="execute"]');
  await page.click('[data-testid="body-editor"] .cm-content');
  await page.keyboard.press('Control+End');
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener(
      'keydown',
      (event) => {
        if (event.key.length !== 1) return;
        const t0 = performance.now();
        setTimeout(() => {
          void document.body.offsetHeight;
          const work = performance.now() - t0;
          requestAnimationFrame(() => window.__keys.push({ work, frame: performance.now() - t0 }));
        }, 0);
      },
      true,
    );
  });
  for (let i = 0; i < kRuns * 2; i++) {
    await page.keyboard.type(' ');
    await page.waitForTimeout(60);
  }
  const editor = await page.evaluate(() => window.__keys);

  // The floor for showing a response: parsing its body once.
  const parse = await page.evaluate((text) => {
    const t0 = performance.now();
    JSON.parse(text);
    return performance.now() - t0;
  }, body);
  const viewers = {};
  const t0 = Date.now();
  await page.click('[data-testid="execute"]');
  await page.waitForSelector('[data-testid="json-viewer"] :is(.cm-line, .row)', { timeout: 60_000 });
  viewers.json = Date.now() - t0;
  for (const mode of ['tree', 'table', 'raw']) {
    const t = Date.now();
    await page.click(`[data-testid="viewer-${mode}"]`);
    await page.waitForSelector(`[data-testid="${mode}-viewer"]`, { timeout: 60_000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    viewers[mode] = Date.now() - t;
  }
  await page.close();
  const pick = (xs, k) => median(xs.map((x) => x[k]));
  return {
    firstRender,
    wide: pick(wide, 'work'),
    wideFrame: pick(wide, 'frame'),
    narrow: pick(narrow, 'work'),
    narrowFrame: pick(narrow, 'frame'),
    editor: pick(editor, 'work'),
    editorFrame: pick(editor, 'frame'),
    parse,
    viewers,
  };
}

const site = await serve();
const userDataDir = await mkdtemp(path.join(tmpdir(), 'norvale-bench-chromium-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  viewport: { width: 1400, height: 900 },
});
try {
  const base = await measure(context, site, endpoints(20), bigBody(5 * 1024));
  const big = await measure(context, site, endpoints(kEndpoints), bigBody(kMegabytes * 1024 * 1024));
  const ratio = (b, v) => (b >= 0.05 ? `x${(v / b).toFixed(1)}` : '—');
  const row = (label, b, v) => console.log(`${label.padEnd(34)} ${b.toFixed(1).padStart(9)} ms ${v.toFixed(1).padStart(9)} ms   ${ratio(b, v)}`);
  console.log(`${''.padEnd(34)} ${'baseline'.padStart(12)} ${`${kEndpoints} ep / ${kMegabytes} MB`.padStart(12)}`);
  row('first render of the list', base.firstRender, big.firstRender);
  row('filter keystroke, all match', base.wide, big.wide);
  row('  to next frame', base.wideFrame, big.wideFrame);
  row('filter keystroke, few match', base.narrow, big.narrow);
  row('  to next frame', base.narrowFrame, big.narrowFrame);
  row('editor keystroke', base.editor, big.editor);
  row('  to next frame', base.editorFrame, big.editorFrame);
  row('bare JSON.parse of the body', base.parse, big.parse);
  for (const mode of ['json', 'tree', 'table', 'raw']) row(`response in ${mode} viewer`, base.viewers[mode], big.viewers[mode]);
  console.log(`response in json viewer: ${(big.viewers.json / big.parse).toFixed(1)}x a bare JSON.parse of the ${kMegabytes} MB body`);
  const load = (await import('node:os')).loadavg()[0];
  console.log(`load average during the run: ${load.toFixed(1)} on ${(await import('node:os')).cpus().length} cores`);
} finally {
  await context.close();
  await rm(userDataDir, { recursive: true, force: true });
  site.server.close();
  site.server.closeAllConnections?.();
}
