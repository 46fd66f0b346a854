// The JSON forms of the records that cross between the backend and the page.
// Keys are exactly the backend's; a key the backend leaves out when empty is
// optional here. Times are RFC 3339 texts.

/** A registered project folder. */
export interface Project {
  id: string;
  name: string;
  path: string;
  framework: string;
  frameworkVersion: string;
  /** "disconnected" until the first successful scan, then "connected". */
  status: string;
  apiFilterMode: string;
  apiFilterValue: string;
  baseUrl: string;
  loginEndpointId?: string;
  loginTokenPath?: string;
  logoutEndpointId?: string;
  activeEnvironmentId?: string;
  createdAt: string;
  updatedAt: string;
  lastSyncedAt?: string;
}

/** What the page sends to register or update a project (upsert by path). */
export interface ProjectInput {
  id: string;
  name: string;
  path: string;
  framework: string;
  frameworkVersion: string;
  apiFilterMode: string;
  apiFilterValue: string;
  baseUrl: string;
}

export interface ProjectStats {
  routes: number;
  models: number;
  middleware: number;
  controllers: number;
  errors: number;
  lastScannedAt?: string;
}

export interface Parameter {
  name: string;
  in: string;
  type?: string;
  required: boolean;
}

export interface EndpointSource {
  file?: string;
  line?: number;
}

/** "login", "logout", "refresh", "csrf", "none" (overrides only) or empty. */
export type AuthRole = string;

/** One HTTP route of a scanned project. */
export interface Endpoint {
  /** Project ID, "#" and the position in the last stored scan. */
  id: string;
  method: string;
  path: string;
  name?: string;
  handler?: string;
  middleware?: string[];
  parameters?: Parameter[];
  tags?: string[];
  source: EndpointSource;
  metadata?: Record<string, string>;
  framework?: string;
  confidence?: number;
  /** The inferred request schema as JSON text. */
  requestSchema?: string;
  authRole?: AuthRole;
  authHint?: string;
  authRoleOverride?: AuthRole;
  tokenPathOverride?: string;
}

export interface DetectionResult {
  detected: boolean;
  /** Between 0 and 1. */
  confidence: number;
  version?: string;
  markers?: string[];
}

/** What a scan of a folder would keep under a filter. */
export interface APIDetection {
  /** "all", "middleware", "prefix" or "auto". */
  mode: string;
  value: string;
  count: number;
  totalCount: number;
  scanError?: string;
  /** Method, one space and path. */
  loginRoute?: string;
  logoutRoute?: string;
}

/** The result of inspecting a folder before it becomes a project. */
export interface ProjectInfo {
  path: string;
  name: string;
  /** The chosen driver's name, or "other". */
  framework: string;
  frameworkVersion: string;
  detection: DetectionResult;
  apiDetection: APIDetection;
  defaultBaseUrl: string;
  defaultPorts?: number[];
}

export interface StatCard {
  key: string;
  kind: string;
  label: string;
  value: number;
  hint?: string;
}

export interface StatsReport {
  cards: StatCard[];
}

// Analytics over the request history. Fractions are between 0 and 1; days
// are UTC year-month-day texts.

export interface StatusBucketDTO {
  /** "2xx", "3xx", "4xx", "5xx" or "err". */
  bucket: string;
  count: number;
}

/** Milliseconds over successful requests; all 0 without any. */
export interface LatencyDTO {
  count: number;
  avg: number;
  min: number;
  max: number;
  p50: number;
  p95: number;
  p99: number;
}

export interface VolumePoint {
  day: string;
  count: number;
}

export interface EndpointMetricDTO {
  endpointID: string;
  method: string;
  path: string;
  count: number;
  errors: number;
  avgMs: number;
  errorRate: number;
}

export interface DashboardMetrics {
  statusBuckets: StatusBucketDTO[];
  latency: LatencyDTO;
  volume: VolumePoint[];
  totalRuns: number;
  errorRate: number;
  topSlow: EndpointMetricDTO[];
  topFailing: EndpointMetricDTO[];
  topUsed: EndpointMetricDTO[];
}

export interface EndpointDiscoveryDTO {
  endpointID: string;
  method: string;
  path: string;
  /** Seconds since the Unix epoch; absent for endpoints never called. */
  lastSeen?: number;
  daysAgo?: number;
}

export interface DiscoveryDTO {
  totalEndpoints: number;
  usedEndpoints: number;
  coverage: number;
  unused: EndpointDiscoveryDTO[];
  stale: EndpointDiscoveryDTO[];
  testedEndpoints: number;
  testCoverage: number;
  writeEndpoints: number;
  readEndpoints: number;
  authRequired: number;
  authPublic: number;
}

/** One day of a series; usage and failure points carry avgMs 0. */
export interface SeriesPointDTO {
  day: string;
  avgMs: number;
  count: number;
}

export interface EndpointSeriesDTO {
  endpointID: string;
  method: string;
  path: string;
  points: SeriesPointDTO[];
}

export interface EndpointLatencySeriesDTO extends EndpointSeriesDTO {
  avgMs: number;
}

export interface EndpointUsageSeriesDTO extends EndpointSeriesDTO {
  total: number;
}

export interface EndpointFailureSeriesDTO extends EndpointSeriesDTO {
  failures: number;
}

export interface HourlyCellDTO {
  /** Weekday, 0 = Sunday, in UTC. */
  day: number;
  /** 0 to 23, in UTC. */
  hour: number;
  count: number;
}

export interface FlakyEndpointDTO {
  endpointID: string;
  method: string;
  path: string;
  total: number;
  successes: number;
  failures: number;
  flakeScore: number;
}

export interface MethodShareDTO {
  method: string;
  count: number;
  percent: number;
}

/** Sections whose query failed are empty; three may be null for an empty project ID. */
export interface InsightsDTO {
  latencyOverTime: EndpointLatencySeriesDTO[];
  usageOverTime: EndpointUsageSeriesDTO[] | null;
  failuresOverTime: EndpointFailureSeriesDTO[] | null;
  hourlyHeatmap: HourlyCellDTO[];
  flaky: FlakyEndpointDTO[];
  methodShare: MethodShareDTO[] | null;
}

/** A stored scan of the route list, with its changes against the one before it. */
export interface SnapshotSummary {
  id: string;
  projectID: string;
  endpointCount: number;
  scannedAt: string;
  added: number;
  removed: number;
  changed: number;
}

/** The stored outcome of a collection's last run; startedAt in seconds since the Unix epoch. */
export interface CollectionRunSummary {
  collectionID: string;
  startedAt: number;
  durationMs: number;
  passCount: number;
  failCount: number;
  skipCount: number;
  cancelled?: boolean;
  items: unknown[];
}

/** A user captured from a login response; entered users may carry other keys. */
export interface AuthUser {
  id?: string;
  name?: string;
  username?: string;
  email?: string;
  role?: string;
  raw?: string;
  [key: string]: unknown;
}

export interface OAuthConfigDTO {
  grantType: string;
  tokenUrl: string;
  clientId: string;
  hasSecret: boolean;
  scopes?: string;
  audience?: string;
  username?: string;
}

/** An account of a project as the page may see it: flags and previews, no secrets. */
export interface ProjectAccountDTO {
  id: string;
  projectID: string;
  label: string;
  kind: string;
  scheme: string;
  username: string;
  hasPassword: boolean;
  hasApiKey: boolean;
  apiKeyHeader: string;
  apiKeyIn: string;
  hasToken: boolean;
  tokenPreview?: string;
  hasRefreshToken: boolean;
  expiresAt?: string;
  oauth?: OAuthConfigDTO;
  hasTotp: boolean;
  totpParam: string;
  loginEndpointId: string;
  loginBodyTemplate: string;
  tokenPath: string;
  user?: AuthUser;
  hasCookies: boolean;
  extraHeaders?: Record<string, string>;
  isDefault: boolean;
  sortOrder: number;
  createdAt: string;
  updatedAt: string;
}

export interface SaveOAuthInput {
  grantType: string;
  tokenUrl: string;
  clientId: string;
  /** Absent keeps the stored secret, "" clears it. */
  clientSecret?: string;
  scopes: string;
  audience: string;
  username: string;
}

/**
 * An account to save. The optional secrets are three-way: absent keeps what
 * is stored, present replaces it, and an empty text clears it.
 */
export interface SaveAccountInput {
  id: string;
  projectID: string;
  label: string;
  kind: string;
  scheme: string;
  username: string;
  password?: string;
  apiKey?: string;
  apiKeyHeader: string;
  apiKeyIn: string;
  token?: string;
  refreshToken?: string;
  oauth?: SaveOAuthInput;
  totpSecret?: string;
  totpParam: string;
  loginEndpointId: string;
  loginBodyTemplate: string;
  tokenPath: string;
  extraHeaders?: Record<string, string>;
  isDefault: boolean;
  sortOrder: number;
  expiresAt?: string;
  user?: AuthUser;
}

/** The project's single legacy login record, as the page may see it. */
export interface ProjectAuthState {
  projectID: string;
  scheme: string;
  hasToken: boolean;
  tokenPreview?: string;
  tokenPath?: string;
  user?: AuthUser;
  hasCookies: boolean;
  expiresAt?: string;
  capturedFromEndpoint?: string;
  capturedAt: string;
}

export interface SetProjectAuthInput {
  projectID: string;
  scheme: string;
  token: string;
}

export interface MockStatusDTO {
  running: boolean;
  projectId?: string;
  port?: number;
  url?: string;
  startedAt: string;
  requestCount: number;
}

/** A newer release; null from the check means up to date. */
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
}

/** One form-data part: a file part when `filePath` is set. */
export interface MultipartPart {
  name: string;
  value: string;
  filePath: string;
}

export interface ExecuteRequestInput {
  projectID: string;
  endpointID: string;
  accountID: string;
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  multipart?: MultipartPart[];
  baseUrl?: string;
  timeoutMs?: number;
  skipAuth?: boolean;
}

export interface Timeline {
  dnsMs: number;
  connectMs: number;
  tlsMs: number;
  ttfbMs: number;
  downloadMs: number;
}

/** The response of a sent request; header values are lists. */
export interface HttpResponse {
  status: number;
  statusText: string;
  headers?: Record<string, string[]>;
  body?: string;
  /** Only the first part of the body was kept (the body is over the size cap). */
  bodyTruncated?: boolean;
  durationMs: number;
  sizeBytes: number;
  timeline?: Timeline;
}

export interface HistoryListItem {
  id: string;
  endpointID?: string;
  method: string;
  url: string;
  responseStatus: number;
  durationMs: number;
  sizeBytes: number;
  error?: string;
  createdAt: string;
}

export interface TestResultDTO {
  id?: string;
  name: string;
  kind: string;
  pass: boolean;
  message?: string;
}

export interface HistoryEntryDetail extends HistoryListItem {
  /** JSON text of the headers as sent (credentials "[redacted]"). */
  requestHeaders: string;
  requestBody: string;
  responseHeaders: string;
  responseBody: string;
  /** The stored body is the first part only. */
  bodyTruncated?: boolean;
  testResults?: TestResultDTO[];
}

export interface EnvironmentDTO {
  id: string;
  projectID: string;
  name: string;
  vars: Record<string, string>;
  sortOrder: number;
}

export interface EndpointTestDTO {
  id?: string;
  name?: string;
  kind: string;
  jsonPath?: string;
  op?: string;
  expected?: string;
}

export interface EndpointCaptureDTO {
  id?: string;
  name: string;
  source: string;
  path: string;
}

export interface CapturedValueDTO {
  name: string;
  value: string;
  endpointKey?: string;
  capturedAt?: number;
}

export interface AccountSecrets {
  username: string;
  password: string;
  token: string;
  apiKey: string;
}

export interface RegenerateField {
  name: string;
  type: string;
  rules: string[];
}

export interface TraceFrame {
  file?: string;
  line?: number;
  function?: string;
}

export interface FormattedException {
  message: string;
  class?: string;
  file?: string;
  line?: number;
  trace?: TraceFrame[];
}

export interface NorvaleExportRequest {
  projectId: string;
  includeSecrets: boolean;
  includeHistory: boolean;
  /** "" writes an unsealed archive. */
  passphrase: string;
}

export interface NorvaleExportResult {
  /** "" when the user cancelled. */
  path: string;
  /** Set when the archive's secrets work only on this installation. */
  secretsNote?: string;
}

export interface NorvaleImportResult {
  newProjectId: string;
  projectName: string;
  needsPassphrase: boolean;
  /** Set when some secrets could not be carried over. */
  secretsNote?: string;
}

export interface DatabaseRestoreResult {
  needsPassphrase: boolean;
  path?: string;
}
