// Validates OpenAPI documents with two independent tools and fails on any
// error either reports:
//   node check.mjs <document.json>...
// swagger-parser checks the document against the OpenAPI 3.0 schema and its
// semantic rules (path parameters declared, unique operation IDs);
// `redocly lint` applies its recommended rule set, where only errors count.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import SwaggerParser from '@apidevtools/swagger-parser';

const here = dirname(fileURLToPath(import.meta.url));
const redocly = join(here, 'node_modules', '@redocly', 'cli', 'bin', 'cli.js');
const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node check.mjs <document.json>...');
  process.exit(2);
}

let failed = 0;
for (const file of files) {
  try {
    await SwaggerParser.validate(file);
    console.log(`swagger-parser: ${file}: valid`);
  } catch (error) {
    failed++;
    console.error(`swagger-parser: ${file}: ${error.message}`);
  }
  try {
    execFileSync(process.execPath, [redocly, 'lint', '--format=stylish', `--config=${join(here, 'redocly.yaml')}`, file], {
      stdio: 'inherit',
      // Keep the run offline and quiet: no usage reports, no update check.
      env: { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true' },
    });
    console.log(`redocly lint: ${file}: no errors`);
  } catch {
    failed++;
    console.error(`redocly lint: ${file}: errors reported`);
  }
}
console.log(`${files.length * 2 - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
