import { beforeEach, describe, expect, it, vi } from 'vitest';
import { kHistoryLimit, kSaveDelayMs, kUiStorageKey, requestKey, UiStore } from './ui.svelte';

beforeEach(() => localStorage.clear());

describe('UiStore navigation', () => {
  it('starts on the inspector with empty stacks', () => {
    const ui = new UiStore();
    expect(ui.page).toBe('inspector');
    expect(ui.backStack).toEqual([]);
    expect(ui.forwardStack).toEqual([]);
  });

  it('ignores going to the page already shown, so a repeated shortcut leaves one entry', () => {
    localStorage.setItem(kUiStorageKey, JSON.stringify({ version: 1, page: 'dashboard' }));
    const ui = new UiStore();
    ui.navigate('inspector');
    ui.navigate('inspector');
    expect(ui.backStack).toEqual(['dashboard']);

    ui.back();
    expect(ui.page).toBe('dashboard');
    expect(ui.backStack).toEqual([]);
    expect(ui.forwardStack).toEqual(['inspector']);
    ui.forward();
    expect(ui.page).toBe('inspector');
    expect(ui.backStack).toEqual(['dashboard']);
    expect(ui.forwardStack).toEqual([]);
  });

  it('clears the forward stack when a new page is chosen after going back', () => {
    const ui = new UiStore();
    ui.navigate('collections');
    ui.navigate('scratch');
    ui.back();
    ui.navigate('mock');
    expect(ui.forwardStack).toEqual([]);
    expect(ui.backStack).toEqual(['inspector', 'collections']);
    ui.forward();
    expect(ui.page).toBe('mock');
  });

  it('does nothing going back or forward past either end', () => {
    const ui = new UiStore();
    ui.back();
    ui.forward();
    expect(ui.page).toBe('inspector');
    expect(ui.backStack).toEqual([]);
  });

  it(`keeps only the last ${kHistoryLimit} pages on the back stack`, () => {
    const ui = new UiStore();
    for (let i = 0; i < 60; i++) ui.navigate(i % 2 === 0 ? 'dashboard' : 'inspector');
    expect(ui.backStack).toHaveLength(kHistoryLimit);
    // The oldest entries went; the newest is the page before the current one.
    expect(ui.backStack.at(-1)).toBe('dashboard');
  });
});

describe('UiStore persistence', () => {
  it('restores what it saved under version 1, but not the history', () => {
    const first = new UiStore();
    first.navigate('collections');
    first.setAuthMethod('basic-auth');
    first.toggleCompactToolbar();
    first.openEndpoint('p1', 'p1#3');

    const second = new UiStore();
    expect(second.page).toBe('collections');
    expect(second.authMethod).toBe('basic-auth');
    expect(second.compactToolbar).toBe(true);
    expect(second.selectedEndpoint).toEqual({ p1: 'p1#3' });
    expect(second.tabs.p1).toHaveLength(1);
    expect(second.tabs.p1[0].id).toMatch(/^t-[0-9a-z]+$/);
    expect(second.activeTab.p1).toBe(second.tabs.p1[0].id);
    expect(second.backStack).toEqual([]);
  });

  it.each([
    { name: 'another version', stored: JSON.stringify({ version: 2, page: 'mock', compactToolbar: true }) },
    { name: 'no version', stored: JSON.stringify({ page: 'mock', compactToolbar: true }) },
    { name: 'text that is not JSON', stored: '{page: mock' },
  ])('starts from the defaults over $name', ({ stored }) => {
    localStorage.setItem(kUiStorageKey, stored);
    const ui = new UiStore();
    expect(ui.page).toBe('inspector');
    expect(ui.compactToolbar).toBe(false);
  });

  it('drops an unknown page or auth method but keeps the rest', () => {
    localStorage.setItem(
      kUiStorageKey,
      JSON.stringify({ version: 1, page: 'reports', authMethod: 'oauth', sidebarOpen: false }),
    );
    const ui = new UiStore();
    expect(ui.page).toBe('inspector');
    expect(ui.authMethod).toBe('current-user');
    expect(ui.sidebarOpen).toBe(false);
  });

  it('opens an endpoint in its existing tab unless a new tab is asked for', () => {
    const ui = new UiStore();
    ui.openEndpoint('p1', 'p1#0');
    ui.openEndpoint('p1', 'p1#1');
    ui.openEndpoint('p1', 'p1#0');
    expect(ui.tabs.p1.map((t) => t.endpointId)).toEqual(['p1#0', 'p1#1']);
    expect(ui.activeTab.p1).toBe(ui.tabs.p1[0].id);

    ui.openEndpoint('p1', 'p1#0', { newTab: true });
    expect(ui.tabs.p1.map((t) => t.endpointId)).toEqual(['p1#0', 'p1#1', 'p1#0']);
    expect(ui.activeTab.p1).toBe(ui.tabs.p1[2].id);
  });

  it("forgets a removed project's selection, tabs, requests, pins and group order only", () => {
    const ui = new UiStore();
    ui.openEndpoint('p1', 'p1#0');
    ui.openEndpoint('p10', 'p10#0');
    ui.requestBodies = { [requestKey('p1', 'POST', '/a')]: '{}', [requestKey('p10', 'POST', '/a')]: '[]' };
    ui.requestHeaders = { [requestKey('p1', 'GET', '/b')]: [{ name: 'X', value: '1', enabled: true }] };
    ui.pins = { p1: ['GET /a'], p10: ['GET /b'] };
    ui.groupOrder = { p1: ['Users'] };

    ui.dropProject('p1');

    expect(Object.keys(ui.selectedEndpoint)).toEqual(['p10']);
    expect(Object.keys(ui.tabs)).toEqual(['p10']);
    expect(Object.keys(ui.activeTab)).toEqual(['p10']);
    expect(ui.requestBodies).toEqual({ 'p10::POST::/a': '[]' });
    expect(ui.requestHeaders).toEqual({});
    expect(ui.pins).toEqual({ p10: ['GET /b'] });
    expect(ui.groupOrder).toEqual({});
    expect(new UiStore().pins).toEqual({ p10: ['GET /b'] });
  });

  it('hands a pending archive action over once, after switching to Settings', () => {
    const ui = new UiStore();
    ui.requestArchiveAction('backup');
    expect(ui.page).toBe('settings');
    expect(ui.takePendingArchiveAction()).toBe('backup');
    expect(ui.takePendingArchiveAction()).toBeNull();
  });
});

describe('UiStore edited requests', () => {
  const stored = () => JSON.parse(localStorage.getItem(kUiStorageKey) ?? '{}');

  it('writes typed bodies once typing pauses, or at once when the page goes away', () => {
    vi.useFakeTimers();
    try {
      const ui = new UiStore();
      const key = requestKey('p1', 'POST', '/users');
      ui.setRequestBody(key, '{"a');
      ui.setRequestBody(key, '{"a":1}');
      expect(stored().requestBodies).toBeUndefined();
      vi.advanceTimersByTime(kSaveDelayMs);
      expect(stored().requestBodies).toEqual({ [key]: '{"a":1}' });

      ui.setRequestHeaders(key, [{ name: 'X-Team', value: '7', enabled: true }]);
      window.dispatchEvent(new Event('pagehide'));
      expect(stored().requestHeaders[key]).toEqual([{ name: 'X-Team', value: '7', enabled: true }]);
      // A later save of anything else carries the edits too.
      ui.setRequestBody(key, '{"a":2}');
      ui.navigate('settings');
      expect(stored().requestBodies[key]).toBe('{"a":2}');
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps multipart drafts per endpoint in memory only, and forgets them with their project', () => {
    const ui = new UiStore();
    const a = requestKey('p1', 'POST', '/avatars');
    const b = requestKey('p2', 'POST', '/avatars');
    ui.setMultipart(a, { mode: 'multipart', parts: [{ name: 'file', value: '', filePath: '/tmp/a.png' }] });
    ui.setMultipart(b, { mode: 'json', parts: [] });
    ui.save();
    expect(stored().multipart).toBeUndefined();
    ui.dropProject('p1');
    expect(Object.keys(ui.multipart)).toEqual([b]);
  });
});
