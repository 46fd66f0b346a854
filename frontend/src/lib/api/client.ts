// One typed function per backend operation, named as the operation.
// Arguments travel as a positional JSON array in the operation's order.

import { call } from './transport';
import type {
  APIDetection,
  DetectionResult,
  Endpoint,
  MockStatusDTO,
  Project,
  ProjectAccountDTO,
  ProjectAuthState,
  ProjectInfo,
  ProjectInput,
  ProjectStats,
  SaveAccountInput,
  SetProjectAuthInput,
  StatsReport,
  UpdateInfo,
} from './types';

function invoke<T>(op: string, ...args: unknown[]): Promise<T> {
  return call(op, args) as Promise<T>;
}

/** The build's version string, e.g. "0.1.0-beta.2". */
export const AppVersion = (): Promise<string> => invoke('AppVersion');

/** Operating system and architecture of the build, e.g. "linux · amd64". */
export const AppPlatform = (): Promise<string> => invoke('AppPlatform');

/** "development" or "stable". */
export const AppChannel = (): Promise<string> => invoke('AppChannel');

// Projects, settings and the active project.

export const ListProjects = (): Promise<Project[]> => invoke('ListProjects');

/** Upserts by folder path; fills in the driver's base URL when none is given. */
export const SaveProject = (input: ProjectInput): Promise<Project> => invoke('SaveProject', input);

export const UpdateProjectBaseURL = (projectID: string, baseURL: string): Promise<void> =>
  invoke('UpdateProjectBaseURL', projectID, baseURL);

export const DeleteProject = (projectID: string): Promise<void> => invoke('DeleteProject', projectID);

/** "" when none is stored. */
export const GetActiveProjectID = (): Promise<string> => invoke('GetActiveProjectID');

/** An empty ID forgets the active project. */
export const SetActiveProjectID = (projectID: string): Promise<void> => invoke('SetActiveProjectID', projectID);

/** The chosen folder, or "" when the user cancels. */
export const SelectProjectFolder = (): Promise<string> => invoke('SelectProjectFolder');

// Inspection and scanning.

/** The registered framework drivers' names, in registration order. */
export const Drivers = (): Promise<string[]> => invoke('Drivers');

/** The first detecting driver's result; all zero when none detects the folder. */
export const DetectProject = (projectID: string): Promise<DetectionResult> => invoke('DetectProject', projectID);

/** Runs the route listing once; a failing scan comes back as `apiDetection.scanError`. */
export const InspectProject = (path: string): Promise<ProjectInfo> => invoke('InspectProject', path);

export const PreviewAPIRoutes = (path: string, mode: string, value: string): Promise<APIDetection> =>
  invoke('PreviewAPIRoutes', path, mode, value);

/** The stored endpoints of the last scan. */
export const ListEndpoints = (projectID: string): Promise<Endpoint[]> => invoke('ListEndpoints', projectID);

/** Scans, stores and answers the project's filtered endpoints (with their stored IDs). */
export const ScanWorkspace = (projectID: string): Promise<Endpoint[]> => invoke('ScanWorkspace', projectID);

export const GetProjectStats = (projectID: string): Promise<ProjectStats> => invoke('GetProjectStats', projectID);

export const GetProjectStatsReport = (projectID: string): Promise<StatsReport> =>
  invoke('GetProjectStatsReport', projectID);

// OpenAPI export.

/** The written file's path, or "" when the user cancels the save dialog. */
export const SaveOpenAPIToFile = (projectID: string): Promise<string> => invoke('SaveOpenAPIToFile', projectID);

// Accounts and the legacy project login.

export const ListProjectAccounts = (projectID: string): Promise<ProjectAccountDTO[]> =>
  invoke('ListProjectAccounts', projectID);

export const SaveProjectAccount = (input: SaveAccountInput): Promise<ProjectAccountDTO> =>
  invoke('SaveProjectAccount', input);

/** null when the project has no legacy login record. */
export const GetProjectAuth = (projectID: string): Promise<ProjectAuthState | null> =>
  invoke('GetProjectAuth', projectID);

export const ClearProjectAuth = (projectID: string): Promise<void> => invoke('ClearProjectAuth', projectID);

export const SetProjectAuthManual = (input: SetProjectAuthInput): Promise<void> =>
  invoke('SetProjectAuthManual', input);

/** Stores the project's login and logout endpoints and the login's token path; "" unsets one. */
export const UpdateProjectAuthRoutes = (
  projectID: string,
  loginEndpointID: string,
  logoutEndpointID: string,
  loginTokenPath: string,
): Promise<void> => invoke('UpdateProjectAuthRoutes', projectID, loginEndpointID, logoutEndpointID, loginTokenPath);

// Mock server.

/** Port 0 lets the system choose. */
export const StartMockServer = (projectID: string, port: number): Promise<MockStatusDTO> =>
  invoke('StartMockServer', projectID, port);

export const StopMockServer = (): Promise<void> => invoke('StopMockServer');

export const MockServerStatus = (): Promise<MockStatusDTO> => invoke('MockServerStatus');

// Updates.

/** null when up to date (or on a development build). */
export const CheckForUpdates = (): Promise<UpdateInfo | null> => invoke('CheckForUpdates');

/** Checks again and installs; progress arrives as "update:progress" events. */
export const InstallUpdate = (): Promise<void> => invoke('InstallUpdate');
