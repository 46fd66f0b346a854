// Operations that other parts of the backend bring and that may be missing
// from a build: the page asks `ListOperations` once and offers the controls
// that need them only when they exist. Every other operation in client.ts is
// expected to be registered (a test of the build checks it).

export const kGatedOperations = [
  'MockServerStatus',
  'StartMockServer',
  'StopMockServer',
  'SaveOpenAPIToFile',
  'CheckForUpdates',
  'InstallUpdate',
  'PickFile',
  'SaveResponseToFile',
  'ListCollections',
] as const;

export type GatedOperation = (typeof kGatedOperations)[number];
