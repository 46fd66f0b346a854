import { describe, expect, it } from 'vitest';
import { scanErrorAdvice, scanErrorCode } from './errors';

describe('scanErrorCode', () => {
  it.each([
    { message: 'php not found in PATH', code: 'php_not_found' },
    { message: 'PHP NOT FOUND in path', code: 'php_not_found' },
    { message: 'artisan not found in project root', code: 'artisan_missing' },
    { message: 'route:list: invalid JSON output: unexpected token', code: 'invalid_json' },
    { message: 'artisan returned no routes', code: 'no_routes' },
    { message: 'artisan exited with status 255: Class "Foo" not found', code: 'artisan_failed' },
    { message: 'not a Laravel project', code: 'not_laravel' },
    { message: 'no driver matched project', code: 'no_driver' },
    { message: 'persist endpoints: database is locked', code: null },
    { message: '', code: null },
  ])('"$message" gives $code', ({ message, code }) => {
    expect(scanErrorCode(message)).toBe(code);
  });

  it('takes the first phrase in its fixed order when a message carries several', () => {
    // The exit text of artisan quotes its own output, which may name another cause.
    expect(scanErrorCode('artisan exited with status 1: php not found')).toBe('php_not_found');
    expect(scanErrorCode('no driver: artisan not found')).toBe('artisan_missing');
    expect(scanErrorCode('artisan exited: no routes')).toBe('no_routes');
  });
});

describe('scanErrorAdvice', () => {
  it('gives each code its title and a fallback for unknown failures', () => {
    expect(scanErrorAdvice('php_not_found')).toEqual({
      title: 'PHP not found',
      description: 'Install PHP and ensure it is available in your PATH to scan Laravel routes.',
    });
    expect(scanErrorAdvice('no_driver')).toEqual(scanErrorAdvice('not_laravel'));
    expect(scanErrorAdvice(null).title).toBe('Scan failed');
  });
});
