// What the backend says about the build: version, platform and channel.
// Read once at start; the About section and the update store read it too.

import { AppChannel, AppPlatform, AppVersion } from '$lib/api/client';

export class AppInfo {
  version = $state('');
  platform = $state('');
  channel = $state('');
  /** The backend's error text when the information could not be read. */
  error = $state<string | null>(null);
  loaded = $state(false);

  async load(): Promise<void> {
    try {
      const [version, platform, channel] = await Promise.all([AppVersion(), AppPlatform(), AppChannel()]);
      this.version = version;
      this.platform = platform;
      this.channel = channel;
      this.error = null;
      this.loaded = true;
    } catch (err) {
      this.error = err instanceof Error ? err.message : String(err);
    }
  }
}
