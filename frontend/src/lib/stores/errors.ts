// Failures as the user reads them. Scan failures are classified by fixed
// phrases of the backend's messages so each gets its own advice.

/** The text of a rejection: the backend's error text as it stands. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

export type ScanErrorCode =
  | 'php_not_found'
  | 'artisan_missing'
  | 'invalid_json'
  | 'no_routes'
  | 'artisan_failed'
  | 'not_laravel'
  | 'no_driver';

// Checked in this order: a message may carry more than one phrase, and the
// first names the cause the user can act on.
const kScanErrorPhrases: ReadonlyArray<[phrase: string, code: ScanErrorCode]> = [
  ['php not found', 'php_not_found'],
  ['artisan not found', 'artisan_missing'],
  ['invalid json', 'invalid_json'],
  ['no routes', 'no_routes'],
  ['artisan exited', 'artisan_failed'],
  ['not a laravel', 'not_laravel'],
  ['no driver', 'no_driver'],
];

/** The code of a scan error message, or null when no phrase matches. */
export function scanErrorCode(message: string): ScanErrorCode | null {
  const lower = message.toLowerCase();
  for (const [phrase, code] of kScanErrorPhrases) if (lower.includes(phrase)) return code;
  return null;
}

export interface ScanErrorAdvice {
  title: string;
  description: string;
}

/** The title and advice shown for a scan error. */
export function scanErrorAdvice(code: ScanErrorCode | null): ScanErrorAdvice {
  switch (code) {
    case 'php_not_found':
      return {
        title: 'PHP not found',
        description: 'Install PHP and ensure it is available in your PATH to scan Laravel routes.',
      };
    case 'artisan_missing':
      return {
        title: 'artisan file missing',
        description: 'This folder does not contain an artisan binary. Pick a Laravel project root.',
      };
    case 'artisan_failed':
      return {
        title: 'php artisan route:list failed',
        description: 'Norvale detected Laravel but artisan exited with an error. Run composer install and try again.',
      };
    case 'invalid_json':
      return {
        title: 'Unexpected artisan output',
        description: 'route:list returned invalid JSON. Try a clean Laravel install or check for buffered output.',
      };
    case 'no_routes':
      return {
        title: 'No routes returned',
        description: 'artisan completed but returned no routes. Define routes in routes/api.php.',
      };
    case 'not_laravel':
    case 'no_driver':
      return { title: 'Not a Laravel project', description: 'No supported framework detected in this folder.' };
    default:
      return { title: 'Scan failed', description: 'Norvale could not scan routes for this project.' };
  }
}

/** The text of a call that found no backend (see the transport). */
export const kBackendLostText = 'connection to the backend is lost';

export const kBackendLostAdvice: ScanErrorAdvice = {
  title: 'Connection to the backend lost',
  description: 'Norvale is not answering any more. Start it again, then reload this page.',
};

export function isBackendLost(message: string): boolean {
  return message.toLowerCase().includes(kBackendLostText);
}
