import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as client from '$lib/api/client';
import type { APIDetection, Endpoint, Project, ProjectInfo } from '$lib/api/types';
import { AddProjectFlow, type AddProjectTarget } from './add-project.svelte';

vi.mock('$lib/api/client');

const api = vi.mocked(client);

function info(overrides: Partial<ProjectInfo> = {}, detection: Partial<APIDetection> = {}): ProjectInfo {
  return {
    path: '/srv/shop',
    name: 'shop',
    framework: 'laravel',
    frameworkVersion: '',
    detection: { detected: true, confidence: 0.8 },
    apiDetection: { mode: 'middleware', value: 'api', count: 4, totalCount: 6, ...detection },
    defaultBaseUrl: 'http://localhost:8000',
    ...overrides,
  };
}

const endpoints: Endpoint[] = [
  { id: 'p1#0', method: 'GET', path: '/api/users', source: {} },
  { id: 'p1#1', method: 'POST', path: '/api/login', source: {}, authRole: 'login' },
  { id: 'p1#2', method: 'POST', path: '/api/logout', source: {}, authRole: 'logout' },
];

function target() {
  return {
    add: vi.fn<AddProjectTarget['add']>(async (input) => ({ id: 'p1', name: input.name, path: input.path }) as Project),
    scan: vi.fn<AddProjectTarget['scan']>(async () => endpoints),
    changed: vi.fn<AddProjectTarget['changed']>(),
  };
}

let delays: number[];
const sleep = async (ms: number) => {
  delays.push(ms);
};

async function readyFlow(projectInfo: ProjectInfo, t: AddProjectTarget = target()) {
  api.SelectProjectFolder.mockResolvedValue(projectInfo.path);
  api.InspectProject.mockResolvedValue(projectInfo);
  const flow = new AddProjectFlow(t, { sleep });
  flow.reset();
  await flow.chooseFolder();
  return flow;
}

beforeEach(() => {
  vi.resetAllMocks();
  api.Drivers.mockResolvedValue(['laravel']);
  api.UpdateProjectAuthRoutes.mockResolvedValue(undefined);
  delays = [];
});

describe('AddProjectFlow choosing and inspecting', () => {
  it('inspects the chosen folder, plays the four steps, then is ready with the detected rule', async () => {
    const flow = await readyFlow(info());

    expect(api.InspectProject).toHaveBeenCalledWith('/srv/shop');
    expect(delays).toEqual([120, 420, 280, 260]);
    expect(flow.progress).toBe(4);
    expect(flow.step).toBe('ready');
    expect(flow.mode).toBe('middleware');
    expect(flow.value).toBe('api');
    expect(flow.apiCount).toBe(4);
    expect(flow.totalCount).toBe(6);
    expect(flow.drivers).toEqual(['laravel']);
  });

  it('returns to the start when the folder chooser is cancelled', async () => {
    api.SelectProjectFolder.mockResolvedValue('');
    const flow = new AddProjectFlow(target(), { sleep });

    await flow.chooseFolder();

    expect(flow.step).toBe('start');
    expect(api.InspectProject).not.toHaveBeenCalled();
  });

  it('shows the inspection error and returns to the start', async () => {
    api.SelectProjectFolder.mockResolvedValue('/nope');
    api.InspectProject.mockRejectedValue(new Error('invalid project path'));
    const flow = new AddProjectFlow(target(), { sleep });

    await flow.chooseFolder();

    expect(flow.step).toBe('start');
    expect(flow.error).toBe('invalid project path');
  });

  it.each([
    { name: 'a detected Laravel project with API routes', info: info(), supported: true, canAdd: true },
    { name: 'no API routes', info: info({}, { count: 0, totalCount: 6 }), supported: true, canAdd: false },
    {
      name: 'a folder no driver detects',
      info: info({ framework: 'other', detection: { detected: false, confidence: 0 } }),
      supported: false,
      canAdd: false,
    },
    {
      name: 'Laravel that detection did not confirm',
      info: info({ detection: { detected: false, confidence: 0.2 } }),
      supported: false,
      canAdd: false,
    },
    { name: 'another framework', info: info({ framework: 'rails' }), supported: false, canAdd: false },
  ])('$name: supported $supported, can add $canAdd', async ({ info: projectInfo, supported, canAdd }) => {
    const flow = await readyFlow(projectInfo);
    expect(flow.supported).toBe(supported);
    expect(flow.canAdd).toBe(canAdd);
  });

  it('previews the chosen rule and counts what it keeps', async () => {
    const flow = await readyFlow(info({}, { mode: 'auto', value: '', count: 0, totalCount: 6 }));
    expect(flow.canAdd).toBe(false);
    api.PreviewAPIRoutes.mockResolvedValue({ mode: 'prefix', value: 'v1', count: 3, totalCount: 6 });

    flow.setMode('prefix');
    flow.value = ' v1 ';
    await flow.preview();

    expect(api.PreviewAPIRoutes).toHaveBeenCalledWith('/srv/shop', 'prefix', 'v1');
    expect(flow.apiCount).toBe(3);
    expect(flow.canAdd).toBe(true);
  });
});

describe('AddProjectFlow rule changes', () => {
  it('saves the rule on screen: a changed rule is previewed before Add, even without Try', async () => {
    const t = target();
    const flow = await readyFlow(info({}, { loginRoute: undefined, logoutRoute: undefined }), t);
    api.PreviewAPIRoutes.mockResolvedValue({ mode: 'prefix', value: 'v2', count: 2, totalCount: 6 });

    flow.setMode('prefix');
    flow.setValue('v2');
    expect(await flow.confirm()).toBe(true);

    expect(api.PreviewAPIRoutes).toHaveBeenCalledWith('/srv/shop', 'prefix', 'v2');
    expect(t.add).toHaveBeenCalledWith(expect.objectContaining({ apiFilterMode: 'prefix', apiFilterValue: 'v2' }));
  });

  it('does not add when the changed rule keeps no route', async () => {
    const t = target();
    const flow = await readyFlow(info(), t);
    api.PreviewAPIRoutes.mockResolvedValue({ mode: 'prefix', value: 'none', count: 0, totalCount: 6 });

    flow.setMode('prefix');
    flow.setValue('none');
    expect(await flow.confirm()).toBe(false);
    expect(t.add).not.toHaveBeenCalled();
  });

  it('previews on its own shortly after a change', async () => {
    vi.useFakeTimers();
    try {
      const flow = await readyFlow(info());
      api.PreviewAPIRoutes.mockResolvedValue({ mode: 'all', value: '', count: 6, totalCount: 6 });
      flow.setMode('all');
      expect(api.PreviewAPIRoutes).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(400);
      expect(api.PreviewAPIRoutes).toHaveBeenCalledTimes(1);
      expect(flow.apiCount).toBe(6);
    } finally {
      vi.useRealTimers();
    }
  });

  it('offers the registered project of a folder chosen again instead of inspecting it', async () => {
    const existing = { id: 'p9', name: 'shop', path: '/srv/shop' } as Project;
    const t = { ...target(), existing: (path: string) => (path === '/srv/shop/' || path === '/srv/shop' ? existing : null) };
    api.SelectProjectFolder.mockResolvedValue('/srv/shop/');
    const flow = new AddProjectFlow(t, { sleep });
    flow.reset();
    await flow.chooseFolder();

    expect(flow.step).toBe('exists');
    expect(flow.existingProject).toBe(existing);
    expect(api.InspectProject).not.toHaveBeenCalled();
    expect(await flow.confirm()).toBe(false);
    expect(t.add).not.toHaveBeenCalled();
  });
});

describe('AddProjectFlow.confirm', () => {
  it('saves the detected rule and the suggested base URL', async () => {
    const t = target();
    const flow = await readyFlow(info({}, { loginRoute: undefined, logoutRoute: undefined }), t);

    expect(await flow.confirm()).toBe(true);

    expect(t.add).toHaveBeenCalledWith({
      id: '',
      name: 'shop',
      path: '/srv/shop',
      framework: 'laravel',
      frameworkVersion: '',
      apiFilterMode: 'middleware',
      apiFilterValue: 'api',
      baseUrl: 'http://localhost:8000',
    });
    expect(t.scan).not.toHaveBeenCalled();
    expect(api.UpdateProjectAuthRoutes).not.toHaveBeenCalled();
  });

  it('prefers a typed base URL', async () => {
    const t = target();
    const flow = await readyFlow(info(), t);
    flow.baseUrl = '  https://shop.test  ';

    await flow.confirm();

    expect(t.add.mock.calls[0][0].baseUrl).toBe('https://shop.test');
  });

  it.each([
    { name: 'both routes found', login: 'POST /api/login', logout: 'POST /api/logout', call: ['p1', 'p1#1', 'p1#2', ''] },
    { name: 'only the login route found', login: 'POST /api/login', logout: 'GET /api/logout', call: ['p1', 'p1#1', '', ''] },
    { name: 'only a logout route detected', login: undefined, logout: 'POST /api/logout', call: ['p1', '', 'p1#2', ''] },
    { name: 'neither found', login: 'POST /login', logout: undefined, call: null },
  ])('scans and stores the detected auth routes: $name', async ({ login, logout, call }) => {
    const t = target();
    const flow = await readyFlow(info({}, { loginRoute: login, logoutRoute: logout }), t);

    expect(await flow.confirm()).toBe(true);

    expect(t.scan).toHaveBeenCalledWith('p1');
    if (call) {
      expect(api.UpdateProjectAuthRoutes.mock.calls).toEqual([call]);
      expect(t.changed).toHaveBeenCalledWith('p1');
    } else {
      expect(api.UpdateProjectAuthRoutes).not.toHaveBeenCalled();
    }
  });

  it('still closes when storing the auth routes fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    api.UpdateProjectAuthRoutes.mockRejectedValue(new Error('project not found'));
    const flow = await readyFlow(info({}, { loginRoute: 'POST /api/login' }));

    expect(await flow.confirm()).toBe(true);
    expect(flow.error).toBe('');
  });

  it('keeps the dialog open in the ready state with the message when saving fails', async () => {
    const t = target();
    t.add.mockRejectedValue(new Error('UNIQUE constraint failed: projects.path'));
    const flow = await readyFlow(info({}, { loginRoute: 'POST /api/login' }), t);

    expect(await flow.confirm()).toBe(false);

    expect(flow.step).toBe('ready');
    expect(flow.error).toBe('UNIQUE constraint failed: projects.path');
    expect(t.scan).not.toHaveBeenCalled();
  });
});
