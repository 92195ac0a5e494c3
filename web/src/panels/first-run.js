// Which first-run card a start shows: the welcome card for a new user, what's new once after
// an update, else nothing; and the release notes the cards show.

export const starterPaletteNames = Object.freeze(['Starter', 'Example']);
export const firstRunChoices = Object.freeze({ welcome: 'welcomeCard', whatsNew: 'whatsNew', nothing: 'nothing' });

export const releaseNotes = Object.freeze({
  releases: Object.freeze([
    Object.freeze({
      version: '6.3',
      date: 'October 2026',
      items: Object.freeze([
        { icon: 'check', title: 'One Check button', description: 'The shield and the wand are gone. Check runs every test at once and says, in plain words, the few things worth fixing — each with a Fix, and a receipt you can undo. Everything else waits behind Details.' },
        { icon: 'eye', title: 'See how others see it, on the bar', description: 'The eye is a lens now: pick a kind of color vision and the bar itself redraws as that person sees it. Copying still copies the real color.' },
        { icon: 'layers', title: 'Group your colors', description: 'Start a group at any color and give it a name. Hover its line on the bar and the whole group stands out while the rest steps back; if it runs past the sixth color, the rest peeks open below.' },
        { icon: 'palette', title: 'Palettes are made and deleted in one place', description: 'New, rename and delete live in the palette list now, on the row of the palette they act on, instead of as icons on the bar that never said which palette they meant.' },
        { icon: 'link', title: 'Share a palette as a link', description: 'Share copies a link that holds the whole palette in the address itself. Nothing is uploaded and no account is needed, and Corvella asks before adding a palette someone sent you.' },
        { icon: 'lock', title: 'A locked palette is really locked', description: "Locking used to stop new colors and little else. Now a locked palette can't be renamed, deleted, regrouped or recolored either, and every refusal says which lock to open." },
      ]),
    }),
    Object.freeze({
      version: '6.2.0',
      date: 'August 2026',
      items: Object.freeze([
        { icon: 'eye-off', title: 'Only show when I open it', description: 'A setting that keeps the bar out of your way until you ask for it.' },
      ]),
    }),
    Object.freeze({
      version: '6.1.0',
      date: 'June 2026',
      items: Object.freeze([
        { icon: 'eye', title: 'See how others see it', description: 'Preview your palette through different kinds of color vision, with plain-English warnings for look-alike pairs.' },
        { icon: 'moon', title: 'Make a dark version', description: 'Generate a dark-background counterpart of any palette with readability fixed for you.' },
        { icon: 'clock', title: 'Recent colors', description: 'Your last eight copied colors, one click to copy again.' },
        { icon: 'image', title: "Grab a page's colors", description: "Take the colors off the page you're on, or out of an image, and keep the ones you want." },
      ]),
    }),
  ]),
});

function versionNumbers(text) {
  const parts = String(text ?? '').split('.').map((part) => {
    const digits = /^\d+/.exec(part);
    return digits ? parseInt(digits[0], 10) : 0;
  });
  while (parts.length < 3) parts.push(0);
  return parts.slice(0, 3);
}

/** Equal on the first three numeric parts: 6.3, 6.3.0 and 6.3.0.7 are one version. */
export function sameVersion(a, b) {
  const x = versionNumbers(a);
  const y = versionNumbers(b);
  return x.every((n, i) => n === y[i]);
}

export function notesForVersion(version) {
  return releaseNotes.releases.find((entry) => sameVersion(entry.version, version)) || null;
}

export function looksLikeExistingUser(hasSavedBarPosition, storedPaletteNames) {
  if (hasSavedBarPosition) return true;
  if (!Array.isArray(storedPaletteNames)) return false;
  return !(storedPaletteNames.length === 2
    && storedPaletteNames[0] === starterPaletteNames[0] && storedPaletteNames[1] === starterPaletteNames[1]);
}

export function firstRunCardChoice(hasSeenWelcome, lastSeenVersion, version, isExistingUser, hasNotesForThisVersion) {
  const noLast = lastSeenVersion === undefined || lastSeenVersion === null;
  if (!hasSeenWelcome && noLast) {
    if (!isExistingUser) return firstRunChoices.welcome;
    return hasNotesForThisVersion ? firstRunChoices.whatsNew : firstRunChoices.nothing;
  }
  if (noLast || lastSeenVersion === version) return firstRunChoices.nothing;
  return hasNotesForThisVersion ? firstRunChoices.whatsNew : firstRunChoices.nothing;
}
