// One typed function per backend operation, named as the operation.
// Arguments travel as a positional JSON array in the operation's order.

import { call } from './transport';

function invoke<T>(op: string, ...args: unknown[]): Promise<T> {
  return call(op, args) as Promise<T>;
}

/** The build's version string, e.g. "0.1.0-beta.2". */
export const AppVersion = (): Promise<string> => invoke('AppVersion');

/** Operating system and architecture of the build, e.g. "linux · amd64". */
export const AppPlatform = (): Promise<string> => invoke('AppPlatform');

/** "development" or "stable". */
export const AppChannel = (): Promise<string> => invoke('AppChannel');
