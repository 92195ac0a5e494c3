// The Settings panel: theme, shortcut, show-only start, copy format, the platform's sections
// (the sync section on the desktop), the version line and the footer links. All its controls
// change one settings object and save it whole.
import { platformAdapter } from '../platform/index.js';
import { copyFormats } from '../colour/index.js';
import { barState, barStore } from '../bar/state.js';
import { loadSettings, saveSettings } from '../bar/settings.js';
import { closePopovers, makeDialog, refitOnChange, svgNode } from '../bar/panels.js';
import { currentThemeClass, systemPrefersDark, themeClass, THEME_DARK, THEME_LIGHT } from '../bar/theme.js';
import { toast } from '../bar/toast.js';
import { keepLastWordsTogether } from './sync-texts.js';
import { showWhatsNewCard } from './first-run-cards.js';
import { noShortcutText, showOnlyHint as showOnlyText, shortcutText } from '../bar/bar-texts.js';

export const productSite = 'https://corvella.app/';
const MARGIN = 8;
const PLACEMENT_WIDTH = 340;

const themeIcons = {
  system: '<rect x="2" y="3" width="20" height="14" rx="2"/><line x1="8" y1="21" x2="16" y2="21"/><line x1="12" y1="17" x2="12" y2="21"/>',
  light: '<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/>',
  dark: '<path d="M21 13A9 9 0 1 1 11 3a7 7 0 0 0 10 10z"/>',
};

const icon = (body, size = 16) => svgNode(`<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`);

/** Where the panel goes for the Settings button's rectangle: upward when it fits better above. */
export function settingsPlacement(button, windowWidth, windowHeight, panelHeight) {
  const below = windowHeight - button.bottom - MARGIN;
  const above = button.top - MARGIN;
  const upward = panelHeight > below && above > below;
  const centre = button.left + button.width / 2;
  const left = Math.max(MARGIN, Math.min(centre - PLACEMENT_WIDTH / 2, windowWidth - PLACEMENT_WIDTH - MARGIN));
  return {
    upward,
    left,
    top: upward ? null : button.bottom + MARGIN,
    bottom: upward ? windowHeight - button.top + MARGIN : null,
    room: upward ? above : below,
    arrowLeft: centre - left - 6,
  };
}

/** The platform's extra settings sections, as document nodes. */
export function platformSettingsSections(adapter, element) {
  if (!adapter || typeof adapter.settingsSections !== 'function') return [];
  let answer;
  try {
    answer = adapter.settingsSections(element);
  } catch (error) {
    console.error('A settings section could not be built:', error);
    return [];
  }
  const list = Array.isArray(answer) ? answer : [answer];
  return list.filter((node) => node && typeof node === 'object' && typeof node.nodeType === 'number');
}

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

function section(label) {
  const block = el('div', 'qv-settings-section');
  block.appendChild(el('div', 'qv-settings-label', label));
  return block;
}

function showOnlyHint() {
  const where = platformAdapter.reopen?.livesIn || 'the tray';
  const iconLabel = platformAdapter.reopen?.iconLabel || 'tray icon';
  return keepLastWordsTogether(showOnlyText(shortcutText(platformAdapter), iconLabel, where));
}

function buildPanel(settings, version) {
  const panel = el('div', 'qv-settings-dropdown');
  panel.id = 'qv-settings-panel';
  panel.style.position = 'fixed';
  panel.style.zIndex = '2147483647';

  const header = el('div', 'qv-settings-header');
  const close = el('button', 'qv-settings-close');
  close.type = 'button';
  close.setAttribute('aria-label', 'Close');
  close.appendChild(icon('<line x1="18" y1="6" x2="6" y2="18"/><line x1="6" y1="6" x2="18" y2="18"/>', 14));
  close.addEventListener('click', (event) => { event.stopPropagation(); panel.remove(); });
  header.append(el('div', 'qv-settings-title', 'Settings'), close);
  const arrow = el('div', 'qv-settings-arrow');
  const content = el('div', 'qv-settings-content');

  const appearance = section('Appearance');
  const options = el('div', 'qv-settings-options');
  // A theme never chosen (or not known) is followed as the system's, so System shows as chosen.
  const shownTheme = settings.theme === 'light' || settings.theme === 'dark' ? settings.theme : 'system';
  const themeButtons = [['System', 'system'], ['Light', 'light'], ['Dark', 'dark']].map(([label, value]) => {
    const button = el('button', 'qv-settings-option');
    button.type = 'button';
    button.dataset.value = value;
    if (shownTheme === value) button.classList.add('active');
    const holder = el('span', 'qv-settings-option-icon');
    holder.appendChild(icon(themeIcons[value]));
    button.append(holder, el('span', 'qv-settings-option-label', label));
    button.addEventListener('click', async (event) => {
      event.stopPropagation();
      for (const other of themeButtons) other.classList.toggle('active', other === button);
      settings.theme = value;
      await saveSettings(settings);
      panel.classList.remove(THEME_LIGHT, THEME_DARK);
      panel.classList.add(themeClass(value, systemPrefersDark()));
    });
    options.appendChild(button);
    return button;
  });
  appearance.appendChild(options);

  const shortcut = section('Keyboard shortcut');
  const info = el('div', 'qv-settings-shortcut-info');
  const keys = shortcutText(platformAdapter);
  if (keys) info.append(el('kbd', 'qv-settings-kbd', keys), el('span', 'qv-settings-shortcut-desc', 'Toggle Corvella visibility'));
  else info.append(el('span', 'qv-settings-shortcut-desc', noShortcutText()));
  shortcut.appendChild(info);

  const appears = section('When Corvella appears');
  const toggle = el('label', 'qv-settings-toggle');
  const checkbox = el('input');
  checkbox.type = 'checkbox';
  checkbox.checked = settings.manualShowOnly === true;
  toggle.append(checkbox, el('span', 'qv-settings-toggle-label', 'Only show when I open it'));
  const pinHint = el('div', 'qv-settings-hint', '');
  pinHint.hidden = true;
  appears.append(toggle, el('div', 'qv-settings-hint', showOnlyHint()), pinHint);
  checkbox.addEventListener('change', async () => {
    const on = checkbox.checked;
    settings.manualShowOnly = on;
    barState.manualShowOnlyOn = on;
    await saveSettings(settings);
    if (on) {
      toast('Corvella will stay hidden until you open it');
    } else {
      await barStore.set({ corvella_bar_visible: Boolean(barState.barShowing) });
      toast('Corvella will show when it starts again');
    }
  });

  const copy = section('Copy format');
  const select = el('select', 'qv-settings-select');
  for (const format of copyFormats) {
    const option = el('option', undefined, format.label);
    option.value = format.id;
    select.appendChild(option);
  }
  select.value = settings.defaultCopyFormat || 'hex';
  select.addEventListener('change', () => {
    settings.defaultCopyFormat = select.value;
    saveSettings(settings);
  });
  copy.append(el('div', 'qv-settings-hint', 'Format used when you click a swatch to copy'), select);

  content.append(appearance, shortcut, appears, copy, ...platformSettingsSections(platformAdapter, panel));

  const versionLine = el('div', 'qv-settings-section qv-settings-version');
  versionLine.appendChild(document.createTextNode(version ? `Corvella v${version}` : 'Corvella'));
  const site = el('a', undefined, new URL(productSite).hostname);
  site.href = productSite;
  site.target = '_blank';
  site.rel = 'noopener noreferrer';
  versionLine.append(' ', site);

  const footer = el('div', 'qv-settings-footer-links');
  const whatsNew = el('button', 'qv-settings-footer-link', "What's new");
  whatsNew.type = 'button';
  whatsNew.addEventListener('click', (event) => {
    event.stopPropagation();
    closePopovers();
    const bar = document.getElementById('qv-wrap');
    const anchor = bar?.querySelector('.qv-select-display') || bar;
    showWhatsNewCard(anchor, version);
  });
  const help = el('a', 'qv-settings-footer-link', 'Help & Support →');
  help.href = productSite;
  help.target = '_blank';
  help.rel = 'noopener';
  footer.append(whatsNew, help);
  content.append(versionLine, footer);

  panel.append(header, arrow, content);
  return panel;
}

/** Places the panel against the Settings button and the window's current size. */
function placeSettingsPanel(panel, button) {
  panel.style.maxHeight = '';
  panel.style.overflowY = '';
  const place = settingsPlacement(button.getBoundingClientRect(), window.innerWidth, window.innerHeight,
    panel.getBoundingClientRect().height);
  panel.style.left = `${place.left}px`;
  const arrow = panel.querySelector('.qv-settings-arrow');
  arrow.style.left = `${place.arrowLeft}px`;
  panel.classList.toggle('qv-settings-above', place.upward);
  if (place.upward) {
    panel.style.top = 'auto';
    panel.style.bottom = `${place.bottom}px`;
    arrow.style.top = 'auto';
    arrow.style.bottom = '-6px';
    arrow.style.transform = 'rotate(225deg)';
  } else {
    panel.style.bottom = '';
    panel.style.top = `${place.top}px`;
    arrow.style.top = '';
    arrow.style.bottom = '';
    arrow.style.transform = '';
  }
  // Kept inside the window, the margin clear of its far edge too: a panel taller than that
  // scrolls.
  const room = place.room - MARGIN;
  if (panel.getBoundingClientRect().height > room) {
    panel.style.maxHeight = `${Math.max(120, room)}px`;
    panel.style.overflowY = 'auto';
  }
}

/** Opens the Settings panel, or closes it when it is open. */
export async function toggleSettingsPanel() {
  const open = document.getElementById('qv-settings-panel');
  if (open) {
    open.remove();
    return;
  }
  closePopovers();
  const button = document.querySelector('.qv-settings-btn');
  if (!button) return;
  const settings = await loadSettings();
  if (document.getElementById('qv-settings-panel')) return;
  const panel = buildPanel(settings, platformAdapter.app.version());
  panel.style.visibility = 'hidden';
  document.body.appendChild(panel);
  placeSettingsPanel(panel, button);
  // Placed again when its content changes or the window grows around it.
  refitOnChange(panel, () => placeSettingsPanel(panel, button));
  panel.style.visibility = '';
  panel.classList.add(currentThemeClass());
  makeDialog(panel, { name: 'Settings', opener: button });
  requestAnimationFrame(() => panel.classList.add('show'));
}
