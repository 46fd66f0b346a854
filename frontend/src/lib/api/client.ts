// One typed function per backend operation, named as the operation.
// Arguments travel as a positional JSON array in the operation's order.

import { call } from './transport';
import type {
  AccountSecrets,
  APIDetection,
  CapturedValueDTO,
  CollectionRunSummary,
  DashboardMetrics,
  DiscoveryDTO,
  InsightsDTO,
  SnapshotSummary,
  EndpointCaptureDTO,
  EndpointTestDTO,
  EnvironmentDTO,
  ExecuteRequestInput,
  FormattedException,
  HistoryEntryDetail,
  HistoryListItem,
  HttpResponse,
  RegenerateField,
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
  NorvaleExportRequest,
  NorvaleExportResult,
  NorvaleImportResult,
  DatabaseRestoreResult,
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

// Analytics, snapshots and stored runs, for the dashboard.

/** Days below 1 mean 7; null only for an empty project ID. */
export const GetDashboardMetrics = (projectID: string, days: number): Promise<DashboardMetrics | null> =>
  invoke('GetDashboardMetrics', projectID, days);

/** Never rejects for a failing section: that section comes back empty. */
export const GetInsights = (projectID: string, days: number): Promise<InsightsDTO> =>
  invoke('GetInsights', projectID, days);

/** Stale days below 1 mean 30. */
export const GetDiscovery = (projectID: string, staleDays: number): Promise<DiscoveryDTO> =>
  invoke('GetDiscovery', projectID, staleDays);

/** Newest first; the oldest listed one carries no change counts. */
export const ListSnapshots = (projectID: string, limit: number): Promise<SnapshotSummary[]> =>
  invoke('ListSnapshots', projectID, limit);

/** By collection ID, for the collections that have a stored run. */
export const ListLastCollectionRuns = (projectID: string): Promise<Record<string, CollectionRunSummary>> =>
  invoke('ListLastCollectionRuns', projectID);

// OpenAPI export.

/** The written file's path, or "" when the user cancels the save dialog. */
export const SaveOpenAPIToFile = (projectID: string): Promise<string> => invoke('SaveOpenAPIToFile', projectID);

// The PHP interpreter scans run.

/** The configured interpreter path, "" when none is set. */
export const GetPHPBinaryPath = (): Promise<string> => invoke('GetPHPBinaryPath');

/** Stores the trimmed path; an empty one clears the setting. */
export const SetPHPBinaryPath = (path: string): Promise<void> => invoke('SetPHPBinaryPath', path);

/** The interpreter a scan would use now, "" when none is found. */
export const DetectPHPBinary = (): Promise<string> => invoke('DetectPHPBinary');

/** Seconds a scan's route listing may take; 0 means the default (120 s). */
export const GetScanTimeLimit = (): Promise<number> => invoke('GetScanTimeLimit');

/** 0 restores the default; refused outside 0 … 3600. */
export const SetScanTimeLimit = (seconds: number): Promise<void> => invoke('SetScanTimeLimit', seconds);

// Project archives and database backups. Each first step opens a file
// dialog; its null (or an empty path) means the user cancelled.

export const ExportProjectArchive = (request: NorvaleExportRequest): Promise<NorvaleExportResult> =>
  invoke('ExportProjectArchive', request);

/** `needsPassphrase`: the chosen file is sealed; finish with FinishProjectImport. */
export const ImportProjectArchive = (): Promise<NorvaleImportResult | null> => invoke('ImportProjectArchive');

export const FinishProjectImport = (request: { passphrase: string }): Promise<NorvaleImportResult> =>
  invoke('FinishProjectImport', request);

/** The written path, "" when cancelled. */
export const BackupDatabase = (request: { passphrase: string }): Promise<string> => invoke('BackupDatabase', request);

/** Stages the chosen backup for the next start; `needsPassphrase`: finish with FinishDatabaseRestore. */
export const RestoreDatabaseFromBackup = (): Promise<DatabaseRestoreResult | null> =>
  invoke('RestoreDatabaseFromBackup');

export const FinishDatabaseRestore = (request: { passphrase: string }): Promise<DatabaseRestoreResult> =>
  invoke('FinishDatabaseRestore', request);

/** Closes the application and starts it again, which applies a staged restore. */
export const RelaunchApplication = (): Promise<void> => invoke('RelaunchApplication');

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

// The operation table itself.

/** The names of every operation the backend has registered. */
export const ListOperations = (): Promise<string[]> => invoke('ListOperations');

// Sending requests and their history.

export const ExecuteRequest = (input: ExecuteRequestInput): Promise<HttpResponse> => invoke('ExecuteRequest', input);

export const ListHistory = (projectID: string, limit: number): Promise<HistoryListItem[]> =>
  invoke('ListHistory', projectID, limit);

/** null when the entry no longer exists. */
export const GetHistoryEntry = (historyID: string): Promise<HistoryEntryDetail | null> =>
  invoke('GetHistoryEntry', historyID);

export const ClearHistory = (projectID: string): Promise<void> => invoke('ClearHistory', projectID);

/** The exception or validation error in a response body; null when it holds none. */
export const FormatException = (projectID: string, body: string, status: number): Promise<FormattedException | null> =>
  invoke('FormatException', projectID, body, status);

// Environments.

export const ListEnvironments = (projectID: string): Promise<EnvironmentDTO[]> => invoke('ListEnvironments', projectID);

export const SaveEnvironment = (input: {
  id: string;
  projectID: string;
  name: string;
  vars: Record<string, string>;
  sortOrder: number;
}): Promise<EnvironmentDTO> => invoke('SaveEnvironment', input);

/**
 * Rewrites every `{{ from }}` reference of the project to `{{ to }}` in its
 * base URL and the request bodies and headers the backend stores, in one
 * transaction.
 */
export const RenameEnvironmentVariable = (projectID: string, from: string, to: string): Promise<void> =>
  invoke('RenameEnvironmentVariable', projectID, from, to);

export const DeleteEnvironment = (environmentID: string): Promise<void> => invoke('DeleteEnvironment', environmentID);

/** An empty ID leaves the project without an active environment. */
export const SetActiveEnvironment = (projectID: string, environmentID: string): Promise<void> =>
  invoke('SetActiveEnvironment', projectID, environmentID);

// Tests, captures and captured values.

export const ListEndpointTests = (projectID: string, endpointKey: string): Promise<EndpointTestDTO[]> =>
  invoke('ListEndpointTests', projectID, endpointKey);

export const SaveEndpointTests = (input: {
  projectID: string;
  endpointKey: string;
  tests: EndpointTestDTO[];
}): Promise<void> => invoke('SaveEndpointTests', input);

export const ListEndpointCaptures = (projectID: string, endpointKey: string): Promise<EndpointCaptureDTO[]> =>
  invoke('ListEndpointCaptures', projectID, endpointKey);

export const SaveEndpointCaptures = (input: {
  projectID: string;
  endpointKey: string;
  captures: EndpointCaptureDTO[];
}): Promise<void> => invoke('SaveEndpointCaptures', input);

export const ListCapturedValues = (projectID: string): Promise<CapturedValueDTO[]> =>
  invoke('ListCapturedValues', projectID);

export const ClearCapturedValues = (projectID: string): Promise<void> => invoke('ClearCapturedValues', projectID);

// Account secrets and example bodies.

/** The account's secrets in clear; null when the account does not exist. */
export const GetAccountSecrets = (accountID: string): Promise<AccountSecrets | null> =>
  invoke('GetAccountSecrets', accountID);

/** A body with fresh example values; "" when none could be made. */
export const RegenerateBodyValues = (input: { body: string; fields: RegenerateField[] }): Promise<string> =>
  invoke('RegenerateBodyValues', input);

// Files.

/** The chosen file's path, "" when cancelled. */
export const PickFile = (): Promise<string> => invoke('PickFile');

/** The written path, "" when cancelled. */
export const SaveResponseToFile = (method: string, path: string, body: string): Promise<string> =>
  invoke('SaveResponseToFile', method, path, body);

// Collections (counted on the inspector's toolbar).

export const ListCollections = (projectID: string): Promise<unknown[]> => invoke('ListCollections', projectID);
