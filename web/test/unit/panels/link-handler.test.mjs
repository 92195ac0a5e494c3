// The palette-link handler: links one after another, the bar brought back first, every outcome,
// and a failure that never stops the queue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPaletteLinkHandler } from '../../../src/panels/palette-links.js';

const fakeDoc = {
  createElement: () => ({ setAttribute() {}, appendChild() {}, style: {}, className: '', textContent: '', title: '' }),
};

test('links are handled one at a time, in order, each with its outcome', async () => {
  const events = [];
  const answers = [];
  const confirm = (options) => new Promise((resolve) => { events.push(`ask ${options.title}`); answers.push(resolve); });
  const addPalette = async (palette, options) => {
    events.push(`add ${palette.name} ${options.announceAdded}`);
    if (palette.name === 'Broken') throw new Error('disk full');
    return palette.name === 'Known' ? 'existing' : 'added';
  };
  const toasts = [];
  const handle = createPaletteLinkHandler({
    doc: fakeDoc, confirm, addPalette, toast: (text, kind) => toasts.push([text, kind]), bringBarBack: () => events.push('back'),
  });
  const quiet = console.error;
  console.error = () => {};
  try {
    const outcomes = [
      handle('corvella://import#1;First;A:112233'),
      handle('https://corvella.app/p/#1;Share;A:112233'),
      handle('corvella://import#1;Broken;A:112233'),
      handle('corvella://import#1;Known;A:112233'),
      handle('corvella://import#1;Declined;A:112233'),
    ];
    // Only the first question is open while it waits for an answer.
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(events, ['back', 'ask First']);
    answers.shift()(true);
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(events, ['back', 'ask First', 'add First false', 'back', 'back', 'ask Broken']);
    answers.shift()(true);
    await new Promise((r) => setTimeout(r, 10));
    answers.shift()(true);
    await new Promise((r) => setTimeout(r, 10));
    answers.shift()(false);
    assert.deepEqual(await Promise.all(outcomes), ['added', 'refused', 'failed', 'existing', 'cancelled']);
  } finally {
    console.error = quiet;
  }
  assert.deepEqual(toasts, [["That link isn't a Corvella palette.", 'notice'], ["Couldn't add the palette", 'notice']]);
});
