// The settings panel's Cloud Sync section: asks the desktop program's sync commands, shows
// their answers, polls the status every 5 s while it is on the page and redraws only on change.
import {
  cloudProviderName, keepLastWordsTogether, syncErrorText, syncRefreshInterval, syncStatusLabels, syncStatusText, syncTexts,
  timeAgo,
} from './sync-texts.js';

/**
 * Builds the section. Services: `invoke` (command, args), `pickFolder` (title, folder to open on or null),
 * `confirm` (options),
 * `now` (milliseconds; the system clock by default).
 */
export function buildSyncSection(doc, { invoke, pickFolder, confirm, now = () => Date.now() } = {}) {
  const state = { status: null, running: false, busy: null, error: null, errorFromRefresh: false, key: null };
  const make = (tag, className, text) => {
    const el = doc.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  };
  // Hints, status texts and the error line keep their last words on one line.
  const together = (tag, className, text) => make(tag, className, keepLastWordsTogether(text));

  const section = make('div', 'qv-settings-section qv-sync-section');
  section.setAttribute('role', 'group');
  section.setAttribute('aria-label', syncTexts.heading);
  const label = make('div', 'qv-settings-label');
  label.textContent = syncTexts.heading;
  const body = make('div', 'qv-sync-body');
  body.setAttribute('aria-live', 'polite');
  section.append(label, body, together('div', 'qv-settings-hint qv-sync-footer', syncTexts.footer));

  function button(text, primary, action) {
    const el = make('button', `qv-dialog-btn ${primary ? 'qv-dialog-btn-confirm' : 'qv-dialog-btn-cancel'} qv-sync-btn`);
    el.type = 'button';
    el.textContent = text;
    el.disabled = state.running;
    el.addEventListener('click', (event) => {
      event.stopPropagation();
      action();
    });
    return el;
  }

  function statusRow(kind, text) {
    const row = make('div', 'qv-sync-status');
    const dot = make('span', `qv-sync-dot qv-sync-dot-${kind}`);
    dot.setAttribute('aria-hidden', 'true');
    row.append(dot, together('span', 'qv-sync-status-text', text));
    return row;
  }

  function render() {
    const { status } = state;
    const ago = status?.lastSyncTime ? timeAgo(status.lastSyncTime, now()) : null;
    const key = JSON.stringify([status, state.running, state.busy, state.error, ago]);
    if (key === state.key) return;
    state.key = key;
    const parts = [];
    if (!status) {
      parts.push(statusRow('disabled', syncTexts.checking));
    } else if (!status.isEnabled) {
      parts.push(make('div', 'qv-sync-title', syncTexts.offTitle), together('div', 'qv-settings-hint', syncTexts.offCaption));
      if (state.busy) parts.push(statusRow('syncing', state.busy));
      const buttons = make('div', 'qv-sync-buttons');
      buttons.append(button(syncTexts.setUp, true, () => enable(false)), button(syncTexts.connect, false, () => enable(true)));
      parts.push(buttons, together('div', 'qv-settings-hint', syncTexts.setUpHint), together('div', 'qv-settings-hint', syncTexts.connectHint));
    } else {
      parts.push(make('div', 'qv-sync-title', cloudProviderName(status.folderPath) || syncTexts.heading));
      let kind = status.status || 'synced';
      if (state.busy) kind = 'syncing';
      else if (status.status === 'error') kind = 'error';
      parts.push(statusRow(kind, state.busy || syncStatusText(status)));
      if (status.lastSyncTime) parts.push(make('div', 'qv-settings-hint qv-sync-detail', `${syncTexts.lastSynced} ${ago}`));
      if (status.folderPath) {
        const folder = make('div', 'qv-settings-hint qv-sync-detail qv-sync-folder', `${syncTexts.folder} ${status.folderPath}`);
        folder.title = status.folderPath;
        parts.push(folder);
      }
      const buttons = make('div', 'qv-sync-buttons');
      if (status.status === 'error') buttons.appendChild(button(syncTexts.tryAgain, true, tryAgain));
      if (status.folderPath) buttons.appendChild(button(syncTexts.showFolder, false, showFolder));
      buttons.appendChild(button(syncTexts.disable, false, disable));
      parts.push(buttons);
    }
    const error = state.error || (status && !status.isEnabled ? status.errorMessage : null);
    if (error) {
      const line = together('div', 'qv-sync-error', error);
      line.setAttribute('role', 'alert');
      parts.push(line);
    }
    body.replaceChildren(...parts);
  }

  async function refresh() {
    try {
      state.status = await invoke('sync_get_status');
      if (state.errorFromRefresh) {
        state.error = null;
        state.errorFromRefresh = false;
      }
    } catch (error) {
      console.error('Could not read the sync status:', error);
      if (!state.status) state.status = { isEnabled: false, status: 'disabled' };
      if (!state.error) {
        state.error = syncErrorText(error);
        state.errorFromRefresh = true;
      }
    }
    render();
  }

  async function runAction(busy, operation) {
    if (state.running) return;
    state.running = true;
    state.busy = busy;
    state.error = null;
    state.errorFromRefresh = false;
    render();
    try {
      const answer = await operation();
      if (answer && typeof answer === 'object' && 'isEnabled' in answer) state.status = answer;
    } catch (error) {
      state.error = syncErrorText(error);
    }
    state.running = false;
    state.busy = null;
    await refresh();
  }

  async function enable(existing) {
    if (state.running) return;
    let picked;
    try {
      // The chooser opens on the folder sync last used (kept while sync is off), else the home folder.
      picked = await pickFolder(existing ? syncTexts.connectPickerTitle : syncTexts.setUpPickerTitle, state.status?.folderPath || null);
    } catch (error) {
      state.error = syncErrorText(error);
      render();
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    await runAction(syncStatusLabels.syncing, () => invoke('sync_enable', { folderPath: path, existing }));
  }

  async function disable() {
    if (state.running) return;
    const yes = await confirm({
      title: syncTexts.disableTitle,
      message: syncTexts.disableMessage,
      cancelText: syncTexts.cancel,
      confirmText: syncTexts.disable,
      danger: true,
    });
    if (yes !== true) return;
    await runAction(null, () => invoke('sync_disable'));
  }

  function tryAgain() {
    return runAction(syncStatusLabels.syncing, () => invoke('sync_now'));
  }

  async function showFolder() {
    try {
      await invoke('sync_show_folder');
    } catch (error) {
      state.error = syncErrorText(error);
      render();
    }
  }

  render();
  refresh();
  const timer = setInterval(() => {
    if (!section.isConnected) {
      clearInterval(timer);
      return;
    }
    if (!state.running) refresh();
  }, syncRefreshInterval);
  return section;
}
