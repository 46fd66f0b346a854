import { describe, expect, it } from 'vitest';
import type { Endpoint } from '$lib/api/types';
import { buildGroups, filterGroups, groupName, humanise, moveGroup, navigate, type Group } from './grouping';
import {
  buildFormBody,
  errorCard,
  exampleBody,
  fillPath,
  findTable,
  jsonPathSuggestions,
  jsonProblem,
  loginBody,
  maskValue,
  pickSuggestions,
  queryString,
  filterEndpoints,
  renameVariable,
  replaceReference,
  replayHeaders,
  sizeLabel,
  type SchemaField,
} from './request';
import { closeTab, tabTitle } from './tabs';

const ep = (method: string, path: string, extra: Partial<Endpoint> = {}): Endpoint => ({
  id: `p#${method}${path}`,
  method,
  path,
  source: {},
  ...extra,
});

describe('grouping', () => {
  it.each([
    ['api.v1.users.index', undefined, '/x', 'Users'],
    ['users.show', undefined, '/x', 'Users'],
    [undefined, undefined, '/api/v1/users/{id}', 'Users'],
    [undefined, 'App\\Http\\Controllers\\UserController@index', '/x', 'User'],
    [undefined, 'Closure', '/api/{id}', 'GENERAL'],
    ['auth.login', undefined, '/x', 'Auth'],
    [undefined, 'App\\Http\\Controllers\\Api\\OrderController', '/x', 'Order'],
    ['api.admin.posts.comments', undefined, '/x', 'Posts'],
    [undefined, undefined, '/user-profiles', 'User Profiles'],
  ])('name %s, handler %s, path %s → %s', (name, handler, path, group) => {
    expect(groupName({ name, handler, path })).toBe(group);
  });

  it.each([
    ['listUserPosts', 'User Posts'],
    ['HTTPServerLogs', 'Http Server Logs'],
    ['get', 'Get'],
    ['order_items', 'Order Items'],
    ['', ''],
  ])('humanise %s → %s', (input, output) => {
    expect(humanise(input)).toBe(output);
  });

  const endpoints = [
    ep('DELETE', '/users/{user}', { name: 'users.destroy' }),
    ep('GET', '/users', { name: 'users.index' }),
    ep('POST', '/users', { name: 'users.store' }),
    ep('GET', '/users/{user}', { name: 'users.show' }),
    ep('POST', '/auth/login', { name: 'auth.login' }),
    ep('GET', '/zebra'),
  ];

  it('puts Pinned first, then the stored order, then the rest by name; sorts by path then method', () => {
    const groups = buildGroups(endpoints, ['GET /users'], ['Zebra']);
    expect(groups.map((g) => g.name)).toEqual(['Pinned', 'Zebra', 'Auth', 'Users']);
    expect(groups[0].items.map((i) => i.path)).toEqual(['/users']);
    expect(groups[3].items.map((i) => `${i.method} ${i.path}`)).toEqual([
      'GET /users',
      'POST /users',
      'GET /users/{user}',
      'DELETE /users/{user}',
    ]);
  });

  it('keeps a pinned endpoint in its own group, and unpinning drops it from Pinned only', () => {
    const pinned = buildGroups(endpoints, ['POST /auth/login']);
    expect(pinned.find((g) => g.name === 'Auth')!.items).toHaveLength(1);
    expect(pinned[0].name).toBe('Pinned');
    const unpinned = buildGroups(endpoints, []);
    expect(unpinned.map((g) => g.name)).toEqual(['Auth', 'Users', 'Zebra']);
  });

  it('filters by group name whole, else by method, path, name or tag', () => {
    const groups = buildGroups(endpoints);
    expect(filterGroups(groups, 'USERS').map((g) => [g.name, g.items.length])).toEqual([['Users', 4]]);
    expect(filterGroups(groups, 'delete').map((g) => [g.name, g.items.length])).toEqual([['Users', 1]]);
    expect(filterGroups(groups, 'login').map((g) => g.name)).toEqual(['Auth']);
    expect(filterGroups(groups, 'nothing')).toEqual([]);
  });

  it('moves a group within the stored order', () => {
    expect(moveGroup(['A', 'B', 'C'], 'C', 'A')).toEqual(['C', 'A', 'B']);
    expect(moveGroup(['Pinned', 'A', 'B'], 'A', 'B')).toEqual(['B', 'A']);
  });

  it('walks groups and endpoints with the arrow keys', () => {
    const groups: Group[] = buildGroups(endpoints);
    const open = (name: string) => name === 'Users';
    const steps: [string, { group: number; item: number }][] = [
      ['ArrowDown', { group: 1, item: -1 }], // Auth is closed: next group
      ['ArrowDown', { group: 1, item: 0 }], // Users is open: its first endpoint
      ['ArrowDown', { group: 1, item: 1 }],
      ['ArrowUp', { group: 1, item: 0 }],
      ['ArrowUp', { group: 1, item: -1 }], // from the first endpoint to its group
      ['End', { group: 2, item: -1 }],
      ['ArrowUp', { group: 1, item: 3 }], // into the open group above, its last endpoint
      ['ArrowLeft', { group: 1, item: -1 }],
      ['Home', { group: 0, item: -1 }],
    ];
    let cursor = { group: 0, item: -1 };
    for (const [key, expected] of steps) {
      cursor = navigate(groups, open, cursor, key)!.cursor;
      expect(cursor, key).toEqual(expected);
    }
    expect(navigate(groups, open, { group: 0, item: -1 }, 'ArrowRight')!.action).toBe('expand');
    expect(navigate(groups, open, { group: 1, item: -1 }, 'ArrowLeft')!.action).toBe('collapse');
  });
});

describe('tabs', () => {
  it.each([
    [{ name: 'users.show', path: '/users/{user}' }, 'show'],
    [{ handler: 'App\\UserController@index', path: '/users' }, 'index'],
    [{ path: '/posts/{post}/comments/{comment?}' }, 'comments'],
    [{ path: '/{a}/{b}' }, '{a}'],
    [{ path: '/' }, '/'],
  ])('title of %o is %s', (endpoint, title) => {
    expect(tabTitle(endpoint)).toBe(title);
  });

  const tabs = [
    { id: 'a', endpointId: '1' },
    { id: 'b', endpointId: '2' },
    { id: 'c', endpointId: '3' },
  ];
  it.each([
    ['middle active tab: the one to its right', 'b', 'b', ['a', 'c'], 'c'],
    ['last active tab: the one before it', 'c', 'c', ['a', 'b'], 'b'],
    ['another tab: the active one stays', 'a', 'c', ['a', 'b'], 'a'],
  ])('closing %s', (_name, active, closing, left, next) => {
    const result = closeTab(tabs, active, closing);
    expect(result.tabs.map((t) => t.id)).toEqual(left);
    expect(result.activeId).toBe(next);
  });
  it('closing the only tab leaves none', () => {
    expect(closeTab([tabs[0]], 'a', 'a')).toEqual({ tabs: [], activeId: '' });
  });
});

describe('request rules', () => {
  it.each([
    ['', ''],
    ['abc', '•••'],
    ['abcdef', '••••••'],
    ['abcdefg', 'abc•efg'],
    ['0123456789abcdefghijklmnop', '012••••••••••••nop'],
  ])('masks %s as %s', (value, masked) => {
    expect(maskValue(value)).toBe(masked);
  });

  const fields: SchemaField[] = [
    { name: 'name', type: 'string', required: true },
    { name: 'age', type: 'integer', required: false },
    { name: 'price', type: 'numeric', required: false },
    { name: 'active', type: 'boolean', required: false },
    { name: 'tags', type: 'array', required: false },
    { name: 'meta', type: 'object', required: false },
  ];
  it.each([
    ['empty inputs take the type defaults', {}, { name: '', age: 0, price: 0, active: false, tags: [], meta: {} }],
    [
      'leading digits, leading number, "true" only, JSON when it parses',
      { name: 'Ann', age: '42abc', price: '3.5kg', active: 'yes', tags: '["a"]', meta: '{bad' },
      { name: 'Ann', age: 42, price: 3.5, active: false, tags: ['a'], meta: '{bad' },
    ],
    ['unparsable numbers stay text', { age: 'x', price: 'y', active: 'true' }, { name: '', age: 'x', price: 'y', active: true, tags: [], meta: {} }],
  ])('form body: %s', (_name, values, expected) => {
    expect(JSON.parse(buildFormBody(fields, values as Record<string, string>))).toEqual(expected);
  });

  it('form body keeps schema order and drops foreign members', () => {
    const body = buildFormBody(fields.slice(0, 2), { extra: 'x', age: '1', name: 'n' });
    expect(body).toBe('{\n  "name": "n",\n  "age": 1\n}');
  });

  it('example body uses examples, else values by type', () => {
    const body = exampleBody({
      source: 'form_request',
      confidence: 'high',
      fields: [
        { name: 'email', type: 'email', required: true },
        { name: 'n', type: 'integer', required: false, example: 7 },
        { name: 'd', type: 'date', required: false },
      ],
    });
    expect(JSON.parse(body)).toEqual({ email: 'user@example.com', n: 7, d: '2025-01-01' });
    expect(exampleBody(null)).toBe('');
  });

  it.each([
    ['/users/{id}/posts/{post}', { id: '7' }, '/users/7/posts/{post}'],
    ['/users/{id}', { id: '' }, '/users/{id}'],
  ])('fills %s', (path, values, filled) => {
    expect(fillPath(path, values)).toBe(filled);
  });

  it.each([
    [[], ''],
    [[{ key: '', value: 'skipped' }, { key: 'a', value: '1' }], '?a=1'],
    [[{ key: 'a b', value: 'x&y' }, { key: 'c', value: '' }], '?a%20b=x%26y&c='],
  ])('query string of %o is %s', (rows, text) => {
    expect(queryString(rows)).toBe(text);
  });

  it('suggests JSON paths depth first, first array elements, top-level arrays as [0]', () => {
    expect(jsonPathSuggestions('{"data":{"token":"t","items":[{"id":1}],"empty":[]}}')).toEqual([
      '$.data',
      '$.data.token',
      '$.data.items',
      '$.data.items[0]',
      '$.data.items[0].id',
      '$.data.empty',
    ]);
    expect(jsonPathSuggestions('[{"a":1}]')).toEqual(['[0]', '[0].a']);
    expect(jsonPathSuggestions('not json')).toEqual([]);
  });

  it('stops expanding after 200 paths but lists the members of an object being expanded', () => {
    const wide = Object.fromEntries(Array.from({ length: 250 }, (_, i) => [`k${i}`, { inner: i }]));
    const paths = jsonPathSuggestions(JSON.stringify(wide));
    expect(paths.filter((p) => !p.endsWith('.inner'))).toHaveLength(250);
    expect(paths.filter((p) => p.endsWith('.inner')).length).toBeLessThan(110);
  });

  it('offers at most 12 suggestions', () => {
    const all = Array.from({ length: 20 }, (_, i) => `$.f${i}`);
    expect(pickSuggestions(all, '')).toHaveLength(12);
    expect(pickSuggestions(all, 'f1')).toEqual(['$.f1', ...Array.from({ length: 10 }, (_, i) => `$.f1${i}`)]);
  });

  it.each([
    ['dial tcp: connection refused', 'Connection refused'],
    ['Operation timed out after 30000 ms', 'Request timed out'],
    ['timeout', 'Request timed out'],
    ['could not resolve host (dns)', 'DNS lookup failed'],
    ['lookup x: no such host', 'DNS lookup failed'],
    ['invalid url: bad', 'Invalid URL'],
    ['invalid base url: parse "http://{{ host }}": bad hostname', 'Invalid URL'],
    ['connection to the backend is lost', 'Connection to the backend lost'],
    ['TLS alert', 'TLS handshake failed'],
    ['missing base url', 'Base URL not set'],
    ['something else', 'Request failed'],
  ])('error card for %s is %s', (message, title) => {
    expect(errorCard(message).title).toBe(title);
  });

  it.each([
    ['{"a": 1}', null],
    ['{"a": {{id}}, "b": "Bearer {{ token }}"}', null],
    ['{"a": }', 'problem'],
    ['', null],
  ])('JSON problem of %s', (body, problem) => {
    expect(jsonProblem(body) === null ? null : 'problem').toBe(problem);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.50 KB'],
    [5 * 1048576, '5.00 MB'],
  ])('size %d is %s', (bytes, label) => {
    expect(sizeLabel(bytes)).toBe(label);
  });

  it('finds the first array of objects up to six levels deep', () => {
    expect(findTable({ meta: 1, data: { items: [{ a: 1 }, { b: 2 }] } })).toEqual([{ a: 1 }, { b: 2 }]);
    expect(findTable([1, 2])).toBeNull();
    expect(findTable({ a: { b: { c: { d: { e: { f: { g: { h: [{ x: 1 }] } } } } } } } })).toBeNull();
  });

  it('drops redacted headers at replay', () => {
    expect(
      replayHeaders({ Authorization: '[redacted]', Accept: ['application/json'], 'X-Key': 'Bearer [redacted]' }),
    ).toEqual({ Accept: 'application/json' });
  });

  it.each([
    ['{{token}}', '{{api_token}}'],
    ['Bearer {{ token }} and {{token }}', 'Bearer {{api_token}} and {{api_token}}'],
    ['{{tokens}} {{my_token}}', '{{tokens}} {{my_token}}'],
  ])('renames references in %s', (text, renamed) => {
    expect(renameVariable(text, 'token', 'api_token')).toBe(renamed);
  });

  it.each([
    ['http://{{host}}:{{ port }}/api', 1, 'http://{{host}}:{{api_port}}/api'],
    ['{{ host }}/{{host}}', 0, '{{api_port}}/{{host}}'],
    ['{{host}}', 3, '{{host}}'],
    ['no references', 0, 'no references'],
  ])('points reference %#2$d of %s at another variable', (text, index, replaced) => {
    expect(replaceReference(text, index, 'api_port')).toBe(replaced);
  });

  it.each([
    ['', ['POST /login', 'POST /logout', 'DELETE /users/{id}']],
    ['log', ['POST /login', 'POST /logout']],
    ['post OUT', ['POST /logout']],
    ['delete users', ['DELETE /users/{id}']],
    ['put', []],
  ])('auth-route picker search %j', (query, shown) => {
    const list = [ep('POST', '/login'), ep('POST', '/logout'), ep('DELETE', '/users/{id}')];
    expect(filterEndpoints(list, query).map((e) => `${e.method} ${e.path}`)).toEqual(shown);
  });

  it.each([
    ['{"email":"","password":"","remember":true}', { email: 'u@x', password: 'pw', remember: true }],
    ['{"Username":"a","pwd":"b"}', { Username: 'u@x', pwd: 'pw' }],
    ['{"device":"phone"}', { device: 'phone', email: 'u@x', password: 'pw' }],
    ['', { email: 'u@x', password: 'pw' }],
    ['[1]', { email: 'u@x', password: 'pw' }],
  ])('login body from %s', (body, expected) => {
    expect(JSON.parse(loginBody(body, 'u@x', 'pw'))).toEqual(expected);
  });
});
