// The welcome card of a first start and the what's-new card after an update: the decision at
// start (stored in `corvella_seen_welcome` and `corvella_last_version`) and the two cards.
import { platformAdapter } from '../platform/index.js';
import { barStore } from '../bar/state.js';
import { finishFeaturePanel, svgNode } from '../bar/panels.js';
import { isFailedRead } from '../platform/index.js';
import { firstRunCardChoice, firstRunChoices, looksLikeExistingUser, notesForVersion } from './first-run.js';
import { keepLastWordsTogether } from './sync-texts.js';
import { livesInText, shortcutText } from '../bar/bar-texts.js';

export const firstRunDelay = 600;

const paths = {
  tap: '<path d="M9 11V5a2 2 0 0 1 4 0v6"/><path d="M13 10a2 2 0 0 1 4 0v2a2 2 0 0 1 4 0v3a6 6 0 0 1-6 6h-2a6 6 0 0 1-5-3l-3-5a2 2 0 0 1 3-2l2 2"/>',
  palette: '<path d="M12 3a9 9 0 1 0 0 18c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1.1.9-2 2-2h2.4A4.6 4.6 0 0 0 21 9.8C21 6 17 3 12 3z"/><circle cx="7.5" cy="11.5" r="1"/><circle cx="10.5" cy="7.5" r="1"/><circle cx="15.5" cy="7.5" r="1"/>',
  toolbar: '<rect x="3" y="4" width="18" height="16" rx="2"/><line x1="3" y1="9" x2="21" y2="9"/>',
  check: '<circle cx="12" cy="12" r="9"/><polyline points="8 12.5 11 15.5 16 9.5"/>',
  eye: '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>',
  'eye-off': '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><line x1="3" y1="3" x2="21" y2="21"/>',
  layers: '<polygon points="12 3 21 8 12 13 3 8 12 3"/><polyline points="3 12 12 17 21 12"/><polyline points="3 16 12 21 21 16"/>',
  link: '<path d="M10 13a5 5 0 0 0 7 0l3-3a5 5 0 0 0-7-7l-1 1"/><path d="M14 11a5 5 0 0 0-7 0l-3 3a5 5 0 0 0 7 7l1-1"/>',
  moon: '<path d="M21 13A9 9 0 1 1 11 3a7 7 0 0 0 10 10z"/>',
  clock: '<circle cx="12" cy="12" r="9"/><polyline points="12 7 12 12 15 14"/>',
  image: '<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="8.5" cy="8.5" r="1.5"/><polyline points="21 15 16 10 5 21"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
};

/** A card icon; a key not in the table draws the palette. */
export function introIcon(key) {
  const body = Object.prototype.hasOwnProperty.call(paths, key) ? paths[key] : paths.palette;
  const svg = svgNode(`<svg xmlns="http://www.w3.org/2000/svg" width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`);
  svg.setAttribute('class', 'qv-card-icon');
  svg.setAttribute('aria-hidden', 'true');
  return svg;
}

function card(className, title, lines, anchor) {
  const panel = document.createElement('div');
  panel.className = `qv-intro-card ${className}`;
  const heading = document.createElement('div');
  heading.className = 'qv-intro-title';
  heading.textContent = title;
  panel.appendChild(heading);
  for (const [icon, content] of lines) {
    const line = document.createElement('div');
    line.className = 'qv-intro-line';
    line.append(introIcon(icon), content);
    panel.appendChild(line);
  }
  const foot = document.createElement('div');
  foot.className = 'qv-intro-foot';
  const gotIt = document.createElement('button');
  gotIt.type = 'button';
  gotIt.className = 'qv-intro-got-it';
  gotIt.textContent = 'Got it';
  gotIt.addEventListener('click', (event) => {
    event.stopPropagation();
    panel.remove();
  });
  foot.appendChild(gotIt);
  panel.appendChild(foot);
  return finishFeaturePanel(panel, anchor, { name: title, moveFocus: false });
}

const textSpan = (text, className) => {
  const span = document.createElement('span');
  if (className) span.className = className;
  span.textContent = keepLastWordsTogether(text);
  return span;
};

export function showWelcomeCard(anchor) {
  const where = platformAdapter.reopen?.livesIn || 'the tray';
  return card('qv-welcome-card', 'This is Corvella', [
    ['tap', textSpan('Click a color to copy it. Right-click to edit it.')],
    ['palette', textSpan("The chip with a name is the palette you're on. Click it to switch palettes or make a new one.")],
    ['toolbar', textSpan(livesInText(shortcutText(platformAdapter), where))],
  ], anchor);
}

export function showWhatsNewCard(anchor, version) {
  const notes = notesForVersion(version);
  if (!notes) return null;
  return card('qv-whats-new-card', `What's new in ${notes.version}`, notes.items.map((item) => {
    const text = document.createElement('span');
    text.append(textSpan(item.title, 'qv-intro-item-title'), textSpan(item.description, 'qv-intro-item-desc'));
    return [item.icon, text];
  }), anchor);
}

/** Decides which card this start shows, stores the decision and shows the card. */
export async function showFirstRunCard({ anchor, version, onWelcomePage = false }) {
  const stored = await barStore.get(['corvella_seen_welcome', 'corvella_last_version', 'corvella_position']);
  // A read that failed says nothing about who the user is: no card and nothing stored this start.
  if (isFailedRead(stored)) return firstRunChoices.nothing;
  const last = stored.corvella_last_version ?? null;
  const hadPosition = typeof platformAdapter.app.hadStoredPosition === 'function'
    ? platformAdapter.app.hadStoredPosition()
    : stored.corvella_position !== undefined && stored.corvella_position !== null;
  const seenWelcome = stored.corvella_seen_welcome === true;
  // The palettes (the whole store, when it is big) are read only when they decide the card: a
  // start that has seen no welcome and no version, with no saved bar position.
  let names;
  if (!seenWelcome && last === null && !hadPosition) {
    const palettes = await barStore.get(['corvella_templates']);
    if (isFailedRead(palettes)) return firstRunChoices.nothing;
    names = Array.isArray(palettes.corvella_templates) ? palettes.corvella_templates.map((p) => p?.name) : undefined;
  }
  const choice = firstRunCardChoice(seenWelcome, last, version,
    looksLikeExistingUser(hadPosition, names), Boolean(notesForVersion(version)));
  const update = {};
  if (stored.corvella_last_version !== version) update.corvella_last_version = version;
  if (stored.corvella_seen_welcome !== true) update.corvella_seen_welcome = true;
  if (Object.keys(update).length > 0) await barStore.set(update);
  if (onWelcomePage) return choice;
  if (choice === 'welcomeCard') showWelcomeCard(anchor);
  else if (choice === 'whatsNew') showWhatsNewCard(anchor, version);
  return choice;
}

/** Runs `callback` once the bar root does not carry `qv-hidden`; answers a function that stops waiting. */
export function whenBarShown(root, callback) {
  if (!root.classList.contains('qv-hidden')) {
    callback();
    return () => {};
  }
  const observer = new MutationObserver(() => {
    if (root.classList.contains('qv-hidden')) return;
    observer.disconnect();
    callback();
  });
  observer.observe(root, { attributes: true, attributeFilter: ['class'] });
  return () => observer.disconnect();
}

/** Started once the bar is on the page: 600 ms later, and once the bar shows, the card decision. */
export function startFirstRunCards(root = document.getElementById('qv-wrap')) {
  let version;
  try {
    version = platformAdapter.app.version();
  } catch {
    return;
  }
  if (!root) return;
  setTimeout(() => {
    whenBarShown(root, () => {
      const anchor = root.querySelector('.qv-select-display') || root;
      showFirstRunCard({ anchor, version, onWelcomePage: false }).catch((error) => console.error('First-run card error:', error));
    });
  }, firstRunDelay);
}
