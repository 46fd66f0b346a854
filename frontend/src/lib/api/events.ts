// Typed names and payloads of the events the backend pushes. Each entry is
// the tuple of values a listener receives as its arguments.

import { onEvent, type Listener } from './transport';

/** A file dialog that the backend asks the page to show (browser mode only). */
export interface DialogFilter {
  name: string;
  pattern: string;
}

export interface DialogRequest {
  id: string;
  kind: 'folder' | 'open' | 'save';
  title: string;
  defaultName: string;
  filters: DialogFilter[];
}

export interface UpdateProgress {
  /** Bytes of the archive written so far. */
  downloaded: number;
  /** The archive's announced length, -1 when the server gives none. */
  total: number;
}

export interface EventMap {
  'dialog:request': [request: DialogRequest];

  'menu:navigate': [page: string];
  'menu:new-project': [];
  'menu:sync': [];
  'menu:export-openapi': [];
  'menu:export-norvale': [];
  'menu:import-norvale': [];
  'menu:backup-db': [];
  'menu:restore-db': [];
  'menu:toggle-compact-toolbar': [];
  'menu:command-palette': [];
  'menu:auth-drawer': [];
  'menu:mock-start': [];
  'menu:mock-stop': [];

  'update:progress': [progress: UpdateProgress];
  'update:error': [message: string];
  'update:installed': [version: string];
}

export type EventName = keyof EventMap;

/** Listens to one event; returns the function that stops listening. */
export function subscribe<K extends EventName>(
  name: K,
  listener: (...data: EventMap[K]) => void,
): () => void {
  // The backend is trusted to send the payload the map declares.
  return onEvent(name, listener as Listener);
}
