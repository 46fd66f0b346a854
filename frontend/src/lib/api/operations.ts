// Operations that a build may lack (the updater is not in every build yet):
// the page asks `ListOperations` once and offers the controls that need them
// only when they exist. Every other operation in client.ts must be
// registered, and a test of the build checks it, so the page offers all of
// them without asking.

export const kGatedOperations = ['CheckForUpdates', 'InstallUpdate'] as const;

export type GatedOperation = (typeof kGatedOperations)[number];
