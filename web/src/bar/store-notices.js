// Notices about the user's data (a damaged store kept aside, palettes restored from the backup,
// entries the bar leaves as stored, a data folder that cannot be written): shown under the bar's
// card, wrapped to its width, until the user dismisses them. Each text shows once per page.
import { makeElement } from './state.js';

const NOTICE_ID = 'qv-store-notice';
// Texts shown (or dismissed) on this page: never shown again.
const told = new Set();
// Texts not yet dismissed: drawn again when the bar is built again.
const showing = [];

/** Shows `text` under the bar until dismissed; a text already shown on this page is left out. */
export function showStoreNotice(text) {
  if (!text || told.has(text)) return;
  told.add(text);
  showing.push(text);
  placeWaiting();
}

function buildBox() {
  const box = makeElement('div', 'qv-store-notice');
  box.id = NOTICE_ID;
  box.setAttribute('role', 'alert');
  const dismiss = makeElement('button', 'qv-store-notice-dismiss');
  dismiss.type = 'button';
  dismiss.textContent = 'Dismiss';
  dismiss.addEventListener('click', (event) => {
    event.stopPropagation();
    showing.length = 0;
    box.remove();
  });
  box.append(makeElement('div', 'qv-store-notice-texts'), dismiss);
  return box;
}

/** Draws the notices not yet dismissed under the bar, once it is on the page (called after each mount). */
export function placeWaiting() {
  const root = document.getElementById('qv-wrap');
  if (!root || showing.length === 0) return;
  let box = document.getElementById(NOTICE_ID);
  if (!box) {
    box = buildBox();
    root.appendChild(box);
  }
  const list = box.querySelector('.qv-store-notice-texts');
  const drawn = new Set([...list.children].map((el) => el.textContent));
  for (const text of showing) {
    if (drawn.has(text)) continue;
    const line = makeElement('p', 'qv-store-notice-text');
    line.textContent = text;
    list.appendChild(line);
  }
}

/** The texts under the bar now. */
export function shownStoreNotices() {
  return [...document.querySelectorAll(`#${NOTICE_ID} .qv-store-notice-text`)].map((el) => el.textContent);
}
