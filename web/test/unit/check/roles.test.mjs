import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  assignColorRoles, roleOfColor, suggestedRole, hasSuggestedRole, isNamedForRole, nameColorsByRole, withColorHex,
} from '../../../src/check/index.js';

const palette = (hexes) => hexes.map((hex, k) => ({ id: `c${k}`, name: `Colour ${k}`, hex, isLocked: false, isAutoNamed: true }));

test('roles of the worked palettes', () => {
  const cases = [
    [['#FFA69E', '#FAF3DD', '#B8F2E6'], ['Warm Accent', 'Background', 'Cool Accent']],
    [['#E07A5F', '#F4E8C1', '#81B29A'], ['Primary', 'Background', 'Subtle']],
    [['#000000', '#111111', '#0A0A0A', '#050505'], ['Text Dark', 'Heading', 'Dark Base', 'Text Dark 2']],
    [['#3B82F6', '#2563EB', '#1D4ED8', '#60A5FA', '#93C5FD'], ['Primary', 'Accent', 'Highlight', 'Cool Accent', 'Secondary']],
    [['#808080', '#A0A0A0', '#606060', '#707070'], ['Subtle', 'Secondary', 'Muted', 'Dark Accent']],
    [['#FFFFFF', '#FAFAFA', '#F5F5F5', '#F0F0F0', '#EEEEEE'], ['Background', 'Canvas', 'Light Base', 'Background 2', 'Background 3']],
    [['#FF0000', '#FF0000', '#FF0000', '#FF0000', '#FF0000'], ['Primary', 'Accent', 'Highlight', 'Secondary', 'Accent 2']],
    [['#A3745C', '#A3745C', '#A3745C', '#A3745C'], ['Secondary', 'Dark Accent', 'Muted', 'Secondary 2']],
  ];
  for (const [hexes, roles] of cases) {
    assert.deepEqual(assignColorRoles(palette(hexes)).map((r) => r.role), roles, hexes.join(' '));
  }
});

test('a colour that cannot be read gets no role and takes none', () => {
  const p = palette(['#000000', 'nope', '#111111']);
  assert.deepEqual(assignColorRoles(p), [{ colorId: 'c0', role: 'Text Dark' }, { colorId: 'c2', role: 'Heading' }]);
  assert.equal(roleOfColor('c1', p), undefined);
  assert.deepEqual(assignColorRoles(undefined), []);
});

test('suggested role follows the hex being edited', () => {
  const p = palette(['#000000', '#FFFFFF']);
  const cases = [
    ['c1', '#111', 'Heading'],
    ['c1', ' #3b82f6 ', 'Primary'],
    ['c0', '#FFFFFF', 'Background'],
    ['c1', 'not a colour', undefined],
    ['c9', '#3B82F6', undefined],
  ];
  for (const [id, hex, role] of cases) assert.equal(suggestedRole(id, hex, p), role, `${id} ${hex}`);
  assert.equal(withColorHex('#abc', 'c0', p)[0].hex, '#AABBCC');
  assert.equal(withColorHex('#abcd', 'c0', p), undefined);
  assert.deepEqual(withColorHex('#abc', 'c0', undefined), []);
});

test('the role chip: present roles, and names that match exactly after trimming', () => {
  const cases = [
    [hasSuggestedRole('Primary'), true], [hasSuggestedRole(undefined), false], [hasSuggestedRole(''), false],
    [isNamedForRole('Primary', '  Primary '), true], [isNamedForRole('Primary', 'primary'), false],
    [isNamedForRole(undefined, ''), false], [isNamedForRole('Accent 2', 'Accent 2'), true],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('naming by role renames unlocked colours only and clears the auto-named mark', () => {
  const p = palette(['#000000', '#FFFFFF', 'nope']);
  p[1].isLocked = true;
  const named = nameColorsByRole(p);
  assert.deepEqual(named[0], { ...p[0], name: 'Text Dark', isAutoNamed: false });
  assert.equal(named[1], p[1]);
  assert.equal(named[2], p[2]);
  assert.equal(p[0].name, 'Colour 0', 'the given list is not changed');
});
