// The Cloud Sync section's texts and the small text rules it shares with other panels:
// status wording, provider titles, relative times and keeping a text's last words together.

export const syncTexts = Object.freeze({
  heading: 'Cloud Sync',
  footer: 'Sync your palettes across all your devices using your preferred cloud storage service.',
  offTitle: 'Cloud Sync is Off',
  offCaption: 'Sync palettes across your devices',
  setUp: 'Set Up New Sync',
  connect: 'Connect to Existing',
  setUpHint: 'Choose your OneDrive, Dropbox or Google Drive folder. A "Corvella Sync" folder will be created inside.',
  connectHint: 'Connect to Existing needs a folder that contains an existing "Corvella Sync" folder from another device.',
  setUpPickerTitle: 'Choose a folder to sync Corvella data',
  connectPickerTitle: 'Select the cloud folder that contains your "Corvella Sync" folder',
  disable: 'Disable',
  lastSynced: 'Last synced:',
  folder: 'Folder:',
  showFolder: 'Show in Files',
  tryAgain: 'Try Again',
  checking: 'Checking sync…',
  disableTitle: 'Disable Sync?',
  disableMessage: 'Your data will remain in the cloud folder but this device will stop syncing. You can re-enable sync at any time.',
  cancel: 'Cancel',
  unknownError: 'Sync ran into a problem. Check that your sync folder is available and try again.',
});

export const syncStatusLabels = Object.freeze({
  disabled: 'Sync disabled',
  syncing: 'Syncing...',
  synced: 'Synced',
  offline: 'Offline',
});

export const syncRefreshInterval = 5000;

/** The words of the status row for a status answer. */
export function syncStatusText(status) {
  if (!status || !status.isEnabled) return syncStatusLabels.disabled;
  if (status.status === 'error') return `Error: ${status.errorMessage || syncTexts.unknownError}`;
  return Object.prototype.hasOwnProperty.call(syncStatusLabels, status.status) ? syncStatusLabels[status.status] : syncStatusLabels.synced;
}

/** The cloud provider a folder path names, or null. */
export function cloudProviderName(folderPath) {
  const path = String(folderPath ?? '').toLowerCase();
  if (path.includes('icloud') || path.includes('mobile documents')) return 'iCloud Drive';
  if (path.includes('dropbox')) return 'Dropbox';
  if (path.includes('google')) return 'Google Drive';
  if (path.includes('onedrive')) return 'OneDrive';
  return null;
}

const ago = (count, unit) => `${count} ${unit}${count === 1 ? '' : 's'} ago`;

/** "just now", "N minutes ago", "N hours ago" or "N days ago". */
export function timeAgo(then, now) {
  const seconds = Math.max(0, Math.floor((now - then) / 1000));
  if (!(seconds >= 60)) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return ago(minutes, 'minute');
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return ago(hours, 'hour');
  return ago(Math.floor(hours / 24), 'day');
}

/** The text of a failure, or the general sync problem text when it has none. */
export function syncErrorText(error) {
  const value = error && typeof error === 'object' && 'message' in error ? error.message : error;
  const text = typeof value === 'string' ? value.trim() : '';
  return text || syncTexts.unknownError;
}

/** Joins a text's last two (or three short) words with no-break spaces. */
export function keepLastWordsTogether(text) {
  if (typeof text !== 'string' || text === '') return '';
  const words = text.split(' ');
  if (words.length < 3) return text;
  const lastTwo = `${words[words.length - 2]} ${words[words.length - 1]}`;
  const count = lastTwo.length < 12 && words.length > 3 ? 3 : 2;
  return `${words.slice(0, -count).join(' ')} ${words.slice(-count).join('\u00a0')}`;
}
