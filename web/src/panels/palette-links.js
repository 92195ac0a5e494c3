// Sharing the palette on the bar as a link, and receiving links: a preview in a confirmation,
// one link at a time, nothing stored unless the user agrees.
import { platformAdapter } from '../platform/index.js';
import { activePalette, ensureState } from '../bar/state.js';
import { toast } from '../bar/toast.js';
import {
  colorCountText, encodePaletteLink, linkDialogTexts, linkErrorText, linkShareTexts, parseImportLink,
} from './link-codec.js';
import { notAddedText } from './add-palette.js';

/** The toolbar's "Share palette": copies the palette on the bar as a link. */
export async function sharePaletteLink() {
  try {
    const palette = activePalette(await ensureState());
    let link;
    try {
      link = encodePaletteLink({ name: palette?.name, colors: palette?.colors });
    } catch (error) {
      toast(linkErrorText(error), 'notice');
      return false;
    }
    await platformAdapter.clipboard.writeText(link);
    toast(linkShareTexts.copied, 'done');
    return true;
  } catch (error) {
    console.error('Copy link error:', error);
    toast(linkShareTexts.copyFailed, 'notice');
    return false;
  }
}

/** The row of swatches a link's confirmation shows, with group marks between them. */
export function buildLinkPreview(doc, palette) {
  const row = doc.createElement('div');
  row.className = 'qv-link-preview';
  row.setAttribute('role', 'list');
  row.setAttribute('aria-label', 'Colors');
  palette.colors.forEach((color, index) => {
    if (index > 0) {
      const gutter = doc.createElement('div');
      gutter.className = color.dividerBefore ? 'qv-link-preview-gutter qv-link-preview-divider' : 'qv-link-preview-gutter';
      gutter.setAttribute('aria-hidden', 'true');
      if (color.dividerBefore) gutter.title = color.dividerLabel || linkDialogTexts.groupDivider;
      row.appendChild(gutter);
    }
    const swatch = doc.createElement('div');
    swatch.className = 'qv-link-preview-swatch';
    swatch.setAttribute('role', 'listitem');
    swatch.style.background = color.hex;
    const label = `${color.name} ${color.hex}`;
    swatch.title = label;
    swatch.setAttribute('aria-label', label);
    row.appendChild(swatch);
  });
  return row;
}

export function linkConfirmOptions(doc, palette) {
  const count = doc.createElement('div');
  count.className = 'qv-link-preview-count';
  count.textContent = colorCountText(palette.colors.length);
  return {
    name: linkDialogTexts.dialogName,
    eyebrow: linkDialogTexts.eyebrow,
    title: palette.name,
    details: [count, buildLinkPreview(doc, palette)],
    message: linkDialogTexts.note,
    cancelText: linkDialogTexts.cancel,
    confirmText: linkDialogTexts.add,
  };
}

/** How many links may wait behind the one being handled; the desktop inbox holds as many. */
export const maxWaitingLinks = 8;

/** The one notice for links dropped because too many arrived while one was open. */
export function droppedLinksText(count) {
  return count === 1
    ? '1 palette link was not opened: too many at once'
    : `${count} palette links were not opened: too many at once`;
}

/**
 * The page's one link handler: each text is handled after the previous one has finished, and
 * its promise answers "refused", "cancelled", "existing", "added" or "failed". At most
 * `maxWaitingLinks` links wait behind the one being handled; later ones answer "dropped" at
 * once, and when the queue has run dry one notice counts them.
 */
export function createPaletteLinkHandler({ doc, confirm, addPalette, toast: show, bringBarBack } = {}) {
  let tail = Promise.resolve();
  let unfinished = 0; // the link being handled and those waiting behind it
  let dropped = 0;
  async function handleOne(text) {
    if (typeof bringBarBack === 'function') {
      try { await bringBarBack(); } catch (error) { console.error('Could not bring the bar back:', error); }
    }
    const palette = parseImportLink(text);
    if (!palette) {
      show(linkDialogTexts.refused, 'notice');
      return 'refused';
    }
    if (!(await confirm(linkConfirmOptions(doc, palette)))) return 'cancelled';
    try {
      return await addPalette(palette, { announceAdded: false });
    } catch (error) {
      console.error('Could not add the palette from a link:', error);
      show(error?.userText || notAddedText, 'notice');
      return 'failed';
    }
  }
  function finished() {
    unfinished -= 1;
    if (unfinished === 0 && dropped > 0) {
      show(droppedLinksText(dropped), 'notice');
      dropped = 0;
    }
  }
  return (text) => {
    if (unfinished > maxWaitingLinks) {
      dropped += 1;
      return Promise.resolve('dropped');
    }
    unfinished += 1;
    const run = tail.then(() => handleOne(text));
    tail = run.catch(() => {}).then(finished);
    return run;
  };
}
