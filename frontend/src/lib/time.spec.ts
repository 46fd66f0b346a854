import { describe, expect, it } from 'vitest';
import { timeSince } from './time';

const now = Date.parse('2025-03-10T12:00:00Z');

describe('timeSince', () => {
  it.each([
    { then: undefined, text: 'never' },
    { then: '', text: 'never' },
    { then: 'not a time', text: 'never' },
    { then: '0001-01-01T00:00:00Z', text: 'never' },
    { then: '2025-03-10T11:59:01Z', text: 'just now' },
    { then: '2025-03-10T12:00:30Z', text: 'just now' },
    { then: '2025-03-10T11:59:00Z', text: '1m ago' },
    { then: '2025-03-10T11:00:01Z', text: '59m ago' },
    { then: '2025-03-10T11:00:00Z', text: '1h ago' },
    { then: '2025-03-09T12:00:01Z', text: '23h ago' },
    { then: '2025-03-07T11:00:00Z', text: '3d ago' },
  ])('$then reads "$text"', ({ then, text }) => {
    expect(timeSince(then, now)).toBe(text);
  });
});
