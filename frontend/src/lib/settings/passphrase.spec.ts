import { describe, expect, it } from 'vitest';
import { passphraseProblem } from './passphrase';

describe('passphraseProblem', () => {
  const cases: Array<[string, Parameters<typeof passphraseProblem>, string | null]> = [
    ['an empty passphrase seals nothing', ['seal', '', ''], null],
    ['five characters are too few to seal', ['seal', 'abcde', 'abcde'], 'Use at least 6 characters'],
    ['six matching characters seal', ['seal', 'abcdef', 'abcdef'], null],
    ['a differing confirmation', ['seal', 'abcdef', 'abcdeg'], 'Passphrases do not match'],
    ['an empty passphrase with a typed confirmation', ['seal', '', 'abcdef'], 'Passphrases do not match'],
    ['length is judged before the match', ['seal', 'abc', 'xyz'], 'Use at least 6 characters'],
    ['opening needs a passphrase', ['unseal', ''], 'Use at least 6 characters'],
    ['opening with five characters', ['unseal', 'abcde'], 'Use at least 6 characters'],
    ['opening with six characters', ['unseal', 'abcdef'], null],
  ];
  it.each(cases)('%s', (_name, args, expected) => {
    expect(passphraseProblem(...args)).toBe(expected);
  });
});
