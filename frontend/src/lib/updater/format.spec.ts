import { describe, expect, it } from 'vitest';
import { cardText, checkToast, kFallbackError, lastCheckedText, percentText, sizeText } from './format';

const info = { version: '0.2.0', currentVersion: '0.1.0', notes: '' };
const MB = 1024 * 1024;

describe('update texts', () => {
  it.each([
    [{ downloaded: 0, total: -1 }, '', '0.0 MB of ?'],
    [{ downloaded: 5 * MB, total: -1 }, '', '5.0 MB of ?'],
    [{ downloaded: 0, total: 20 * MB }, '0%', '0.0 MB of 20.0 MB'],
    [{ downloaded: 12.34 * MB, total: 20 * MB }, '61%', '12.3 MB of 20.0 MB'],
    [{ downloaded: 20 * MB, total: 20 * MB }, '100%', '20.0 MB of 20.0 MB'],
  ])('progress %o reads %s and %s', (progress, percent, size) => {
    expect(percentText(progress)).toBe(percent);
    expect(sizeText(progress)).toBe(size);
  });

  it.each([
    ['idle', null, '', 'You’re up to date', 'New releases will appear here as soon as Norvale checks.'],
    ['checking', null, '', 'Checking the release feed…', 'This usually takes a couple of seconds.'],
    ['available', info, '', 'Norvale 0.2.0 is available', 'Install replaces the running bundle and relaunches Norvale.'],
    ['available', null, '', 'Update available', 'Install replaces the running bundle and relaunches Norvale.'],
    ['downloading', info, '', 'Downloading Norvale 0.2.0', 'Norvale keeps working while the new build is fetched in the background.'],
    ['ready', info, '', 'Update installed · relaunching', 'The new version is taking over. This window will reopen.'],
    ['error', null, 'update signature invalid', 'Update check failed', 'update signature invalid'],
    ['error', null, '', 'Update check failed', kFallbackError],
  ] as const)('card for %s', (phase, updateInfo, error, title, text) => {
    expect(cardText(phase, updateInfo, error)).toEqual({ title, text });
  });

  it('toasts the outcome of "Check now"', () => {
    expect(checkToast('available', info, '')).toEqual({ kind: 'success', text: 'Update available: v0.2.0' });
    expect(checkToast('idle', null, '')).toEqual({ kind: 'success', text: 'You’re up to date' });
    expect(checkToast('error', null, 'manifest http 503')).toEqual({ kind: 'error', text: 'manifest http 503' });
  });

  it('says "Never" before the first check', () => {
    const now = Date.parse('2026-12-16T10:00:00Z');
    expect(lastCheckedText(null, now)).toBe('Never');
    expect(lastCheckedText(new Date(now - 5 * 60_000), now)).toBe('5m ago');
  });
});
