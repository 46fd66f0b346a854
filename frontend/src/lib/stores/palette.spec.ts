import { describe, expect, it } from 'vitest';
import type { Endpoint } from '$lib/api/types';
import { paletteEndpoints } from './palette';

const endpoints: Endpoint[] = Array.from({ length: 80 }, (_, i) => ({
  id: `p#${i}`,
  method: i % 2 === 0 ? 'GET' : 'POST',
  path: `/api/items/${i}`,
  source: {},
}));

describe('paletteEndpoints', () => {
  it.each([
    { name: 'an empty query gives the first three', query: '  ', ids: ['p#0', 'p#1', 'p#2'] },
    { name: 'method and path match together, ignoring case', query: 'post /API/items/1', ids: ['p#1', 'p#11', 'p#13', 'p#15', 'p#17', 'p#19'] },
    { name: 'a path piece matches anywhere', query: 'items/7', ids: ['p#7', 'p#70', 'p#71', 'p#72', 'p#73', 'p#74', 'p#75', 'p#76', 'p#77', 'p#78', 'p#79'] },
    { name: 'nothing matches', query: 'users', ids: [] },
  ])('$name', ({ query, ids }) => {
    expect(paletteEndpoints(endpoints, query).map((e) => e.id)).toEqual(ids);
  });

  it('keeps at most 50 matches, in list order', () => {
    const found = paletteEndpoints(endpoints, '/api/');
    expect(found).toHaveLength(50);
    expect(found[49].id).toBe('p#49');
  });
});
