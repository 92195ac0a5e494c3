import { test } from 'node:test';
import assert from 'node:assert/strict';
import { generateColorName, baseColorName, colorModifier, uniqueColorName } from '../../../src/colour/index.js';

test('generateColorName: special names, greys and the modifier route', () => {
  const cases = {
    '#FFFFF0': 'Ivory', '#FFFFFF': 'White', '#F0F0F0': 'Off White', '#F5F5DC': 'Cream', '#0A0A0A': 'Black',
    '#1A1A1A': 'Charcoal', '#1F0A0A': 'Dark Red', '#3A3A3A': 'Dark Gray', '#777777': 'Gray', '#BBBBBB': 'Silver',
    '#DDDDDD': 'Light Gray', '#FF5733': 'Salmon', '#FFB6C1': 'Light Pink', '#FFDAB9': 'Peach', '#98FF98': 'Mint',
    '#E6E6FA': 'Lavender', '#008080': 'Teal', '#000080': 'Navy', '#123456': 'Navy', '#800000': 'Maroon',
    '#808000': 'Olive', '#8B4513': 'Brown', '#D2B48C': 'Tan', '#FF0000': 'Ruby', '#FFBF00': 'Amber',
    '#007FFF': 'Sapphire', '#708090': 'Slate', '#00FF00': 'Bold Green', '#3B82F6': 'Bold Blue', '#E0115F': 'Bold Pink',
    '#F4E8C1': 'Bright Gold', '#81B29A': 'Muted Teal', '#9DC183': 'Dusty Lime', '#F5F5F5': 'Off White',
    '#E5E5E5': 'Off White', '#D4D4D4': 'Light Gray', 'abc': 'Soft Blue', '': 'New Color', '#12345': 'New Color',
  };
  for (const [hex, name] of Object.entries(cases)) assert.equal(generateColorName(hex), name, hex);
  for (const odd of [undefined, null, 7, ' #FF0000']) assert.equal(generateColorName(odd), 'New Color');
});

test('baseColorName and colorModifier bands', () => {
  const hues = [
    [[355, 0.4, 0.7], 'Rose'], [[355, 0.6, 0.7], 'Red'], [[-5, 1, 0.5], 'Red'], [[365, 1, 0.5], 'Red'],
    [[15, 0.6, 0.5], 'Red'], [[15, 0.5, 0.5], 'Coral'], [[75, 0.4, 0.5], 'Yellow'], [[75, 0.5, 0.5], 'Lime'],
    [[120, 1, 0.3], 'Forest'], [[120, 1, 0.35], 'Green'], [[300, 1, 0.6], 'Orchid'], [[300, 1, 0.59], 'Magenta'],
    [[330, 1, 0.5], 'Pink'], [[Number.NaN, 1, 0.5], 'Color'], [['red', 1, 0.5], 'Color'],
  ];
  for (const [args, word] of hues) assert.equal(baseColorName(...args), word, args.join(','));
  const modifiers = [
    [0.8, 0.65, 'Bright '], [0.8, 0.35, 'Light '], [0.8, 0.34, 'Pale '], [0.65, 0.7, 'Vivid '], [0.65, 0.1, 'Muted '],
    [0.45, 0.7, 'Bold '], [0.45, 0.5, 'Rich '], [0.45, 0.25, 'Dusty '], [0.3, 0.6, 'Deep '], [0.3, 0.35, 'Dark '],
    [0.29, 0.5, 'Deep '], [0.29, 0.49, 'Dark '],
  ];
  for (const [l, s, word] of modifiers) assert.equal(colorModifier(0, s, l), word, `${l},${s}`);
});

test('uniqueColorName numbers taken names ignoring case and blanks', () => {
  const cases = [
    ['Off White', ['off white'], 'Off White 2'],
    ['Off White', ['Off White', 'OFF WHITE 2'], 'Off White 3'],
    ['   ', [], 'Color'],
    ['  Navy ', [], 'Navy'],
    ['Navy', [' navy '], 'Navy 2'],
    ['Sky', undefined, 'Sky'],
    ['', ['Color'], 'Color 2'],
  ];
  for (const [name, taken, expected] of cases) assert.equal(uniqueColorName(name, taken), expected);
});

test('the colours of a new blank palette get distinct names', () => {
  const names = [];
  for (const hex of ['#F5F5F5', '#E5E5E5', '#D4D4D4']) names.push(uniqueColorName(generateColorName(hex), names));
  assert.deepEqual(names, ['Off White', 'Off White 2', 'Light Gray']);
});
