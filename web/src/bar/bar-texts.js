// What the bar says about the shortcut, minimising, starting hidden and the eyedropper.
// The shortcut is the one the desktop program registered; none means the tray is the only way back.

/** The registered shortcut's text, or null when none is registered. */
export function shortcutText(platform) {
  try {
    const hint = typeof platform?.shortcutHint === 'function' ? platform.shortcutHint() : null;
    return typeof hint === 'string' && hint.trim() ? hint.trim() : null;
  } catch {
    return null;
  }
}

export function minimizeHoverLabel(shortcut) {
  return shortcut ? `Minimize to the tray (${shortcut})` : 'Minimize to the tray';
}

export function minimizedToastText(shortcut) {
  return shortcut
    ? `Corvella minimized \u2014 press ${shortcut} to bring it back`
    : 'Corvella minimized \u2014 open it again from the tray icon';
}

export function livesInText(shortcut, where = 'your system tray') {
  const first = `Corvella lives in ${where}.`;
  return shortcut ? `${first} The ${shortcut} shortcut shows and hides it from anywhere.` : first;
}

export function showOnlyHint(shortcut, iconLabel = 'tray icon', where) {
  const place = where || 'the tray';
  return shortcut
    ? `Corvella starts hidden in ${place}. Bring it up with the ${iconLabel} or ${shortcut}.`
    : `Corvella starts hidden in ${place}. Bring it up with the ${iconLabel}.`;
}

/** The Settings line when no shortcut could be registered (another program holds both). */
export function noShortcutText() {
  return 'No shortcut: another program holds it. Use the tray icon to show and hide Corvella.';
}

export function showOnlyToastText(on) {
  return on ? 'Corvella will stay hidden until you open it' : 'Corvella will show when it starts again';
}

export function eyedropperLabel() {
  return 'Pick a color from the screen';
}

export function eyedropperMissingText() {
  return "The eyedropper isn't available on this computer";
}
