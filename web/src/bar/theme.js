// Light and dark themes: one theme class on the bar and on every floating panel.

export const THEME_LIGHT = 'qv-theme-light';
export const THEME_DARK = 'qv-theme-dark';

export const featurePanelSelectors = Object.freeze([
  '.qv-scheme-panel', '.qv-page-colors-panel', '.qv-extract-panel', '.qv-lens-menu', '.qv-dark-panel',
  '#qv-settings-panel', '.qv-intro-card',
]);

export const themedSelectors = Object.freeze([
  '.qv-pop', '.qv-settings-dropdown', '.qv-overflow-panel', '.qv-select-dropdown', '.qv-dialog-overlay',
  '.qv-groups-panel', '.qv-check-panel', ...featurePanelSelectors,
]);

let currentTheme = 'system';
let watching = false;

export function themeClass(theme, prefersDark) {
  if (theme === 'light') return THEME_LIGHT;
  if (theme === 'dark') return THEME_DARK;
  return prefersDark ? THEME_DARK : THEME_LIGHT;
}

export function systemPrefersDark() {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function watchSystemTheme() {
  if (watching || typeof window.matchMedia !== 'function') return;
  watching = true;
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  const onChange = () => { if (currentTheme === 'system') applyTheme('system'); };
  if (typeof query.addEventListener === 'function') query.addEventListener('change', onChange);
  else if (typeof query.addListener === 'function') query.addListener(onChange);
}

export function applyThemeToPanels(cls) {
  for (const el of document.querySelectorAll(themedSelectors.join(', '))) {
    el.classList.remove(THEME_LIGHT, THEME_DARK);
    el.classList.add(cls);
  }
}

export function applyTheme(theme) {
  currentTheme = theme || 'system';
  watchSystemTheme();
  const bar = document.getElementById('qv-wrap');
  if (!bar) return;
  const cls = themeClass(currentTheme, systemPrefersDark());
  bar.classList.remove(THEME_LIGHT, THEME_DARK);
  bar.classList.add(cls);
  applyThemeToPanels(cls);
}

export function currentThemeClass() {
  const bar = document.getElementById('qv-wrap');
  if (bar?.classList.contains(THEME_LIGHT)) return THEME_LIGHT;
  if (bar?.classList.contains(THEME_DARK)) return THEME_DARK;
  return themeClass(currentTheme, systemPrefersDark());
}
