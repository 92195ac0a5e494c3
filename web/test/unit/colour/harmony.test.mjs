import { test } from 'node:test';
import assert from 'node:assert/strict';
import { analyzeColorHarmony, harmonyLabel, harmonyNotes, harmonyMessages } from '../../../src/colour/index.js';

const palette = (...hexes) => hexes.map((hex) => ({ hex }));
const summary = (hexes) => {
  const result = analyzeColorHarmony(palette(...hexes));
  return [result.harmonyType, ...result.notes.map((n) => n.type)];
};

test('analyzeColorHarmony classifies hues and adds its notes in order', () => {
  const cases = [
    [['#FF5733'], ['none']],
    [['#FFFFFF', '#808080', '#000000'], ['neutral']],
    [['#FF5733', 'zz'], ['neutral']],
    [['#FF5733', '#33DBFF'], ['complementary']],
    [['#FF0000', '#00FF80'], ['complementary']],
    [['#FF5733', '#33FF57'], ['split']],
    [['#FF0000', '#FF8000'], ['analogous']],
    [['#FF0000', '#00FF00', '#0000FF'], ['triadic', 'brightness']],
    [['#FF0000', '#00FF00', '#0000FF', '#FFFFFF'], ['triadic']],
    [['#FF0014', '#FF1400', '#00FFFF'], ['complementary', 'brightness']],
    [['#FF0000', '#0000FF', '#B39980'], ['split', 'energy', 'brightness']],
    [['#1E3A8A', '#3B82F6', '#93C5FD', '#DBEAFE'], ['monochromatic', 'variety']],
    [['#FFA69E', '#FAF3DD', '#B8F2E6'], ['none', 'noConnection', 'allLight']],
    [['#E07A5F', '#F4E8C1', '#81B29A'], ['none', 'noConnection', 'allLight']],
    [['#330000', '#003300'], ['split', 'allDark']],
    [['#FF0000', '#FF0000', '#0000FF', '#0000FF', '#00FF00', '#FF00FF'], ['none', 'noConnection', 'brightness']],
  ];
  for (const [hexes, expected] of cases) assert.deepEqual(summary(hexes), expected, hexes.join(' '));
});

test('notes carry their messages and odd input is read as neutral', () => {
  const { notes } = analyzeColorHarmony(palette('#1E3A8A', '#3B82F6', '#93C5FD', '#DBEAFE'));
  assert.deepEqual(notes, [{ type: 'variety', message: harmonyMessages.variety }]);
  assert.deepEqual(analyzeColorHarmony(null), { harmonyType: 'none', notes: [] });
  assert.deepEqual(analyzeColorHarmony([null, {}, 'x']), { harmonyType: 'neutral', notes: [] });
});

test('harmonyLabel names every type but "none"', () => {
  const cases = [
    [['#FF5733', '#33DBFF'], 'Complementary palette'],
    [['#FF0000', '#00FF00', '#0000FF'], 'Triadic palette'],
    [['#FF5733', '#33FF57'], 'Split-complementary palette'],
    [['#FF0000', '#FF8000'], 'Analogous palette'],
    [['#1E3A8A', '#3B82F6'], 'Monochromatic palette'],
    [['#FFFFFF', '#000000'], 'Mostly neutral palette'],
    [['#FFA69E', '#FAF3DD', '#B8F2E6'], null],
  ];
  for (const [hexes, label] of cases) assert.equal(harmonyLabel(palette(...hexes)), label, hexes.join(' '));
});

test('harmonyNotes leaves the all-light note to the check when no colour reads as text', () => {
  assert.deepEqual(harmonyNotes(palette('#FFA69E', '#FAF3DD', '#B8F2E6')), [harmonyMessages.noConnection]);
  // An unreadable colour counts as text, so the all-light note stays.
  assert.deepEqual(harmonyNotes(palette('#FFA69E', '#FAF3DD', '#B8F2E6', 'zz')), [harmonyMessages.noConnection, harmonyMessages.allLight]);
  assert.deepEqual(harmonyNotes(palette('#330000', '#003300')), [harmonyMessages.allDark]);
  assert.deepEqual(harmonyNotes([]), []);
});
