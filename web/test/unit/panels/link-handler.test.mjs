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

test('links arriving while a dialog is open: eight wait, the rest are dropped and counted in one notice', async () => {
  const asked = [];
  const answers = [];
  const confirm = (options) => new Promise((resolve) => { asked.push(options.title); answers.push(resolve); });
  let broughtBack = 0;
  const toasts = [];
  const handle = createPaletteLinkHandler({
    doc: fakeDoc, confirm, addPalette: async () => 'added', toast: (text, kind) => toasts.push([text, kind]),
    bringBarBack: () => { broughtBack += 1; },
  });
  const outcomes = Array.from({ length: 40 }, (_, i) => handle(`corvella://import#1;Link${i};A:112233`));
  const tick = () => new Promise((r) => setTimeout(r, 5));
  await tick();
  assert.deepEqual(asked, ['Link0']);
  // The first and eight waiting ones are answered; the other 31 are dropped at once.
  const settled = await Promise.all(outcomes.slice(9));
  assert.deepEqual(settled, Array(31).fill('dropped'));
  assert.deepEqual(toasts, [], 'no notice while links still wait');
  while (answers.length) {
    answers.shift()(false);
    await tick();
  }
  assert.deepEqual(await Promise.all(outcomes.slice(0, 9)), Array(9).fill('cancelled'));
  assert.deepEqual(asked, Array.from({ length: 9 }, (_, i) => `Link${i}`));
  assert.equal(broughtBack, 9, 'dropped links do not bring the bar forward');
  assert.deepEqual(toasts, [['31 palette links were not opened: too many at once', 'notice']]);

  // Once the queue has run dry, the next burst has room again.
  const next = [handle('corvella://import#1;Again;A:112233'), handle('corvella://import#1;Twice;A:112233')];
  await tick();
  answers.shift()(false);
  await tick();
  answers.shift()(false);
  assert.deepEqual(await Promise.all(next), ['cancelled', 'cancelled']);
  assert.equal(toasts.length, 1);
});
