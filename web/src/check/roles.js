// Colour roles: names a palette's colours for the job each does (Text Dark, Background, Primary, Accent 2…).
import { hexToHSL, normalizeHex } from '../colour/index.js';
import { hexOf } from './rules.js';

const NUMBERED = new Set([
  'Accent', 'Cool Accent', 'Warm Accent', 'Muted', 'Subtle', 'Secondary', 'Background', 'Dark Accent',
]);

/** Candidate roles for a colour's HSL, in order of preference. */
export function roleCandidates({ h, s, l }) {
  if (l < 0.15) return ['Text Dark', 'Heading', 'Dark Base'];
  if (l > 0.85) return ['Background', 'Canvas', 'Light Base'];
  if (s > 0.5 && l > 0.25 && l < 0.65) return ['Primary', 'Accent', 'Highlight', 'Secondary'];
  if (s > 0.3 && (h <= 60 || h >= 300)) return ['Warm Accent', 'Highlight', 'Accent'];
  if (s > 0.3) return ['Cool Accent', 'Accent', 'Secondary'];
  if (s < 0.25 && l < 0.5) return ['Muted', 'Dark Accent', 'Subtle'];
  if (s < 0.25) return ['Subtle', 'Secondary', 'Muted'];
  return ['Secondary', 'Dark Accent', 'Muted'];
}

export function assignColorRoles(colors) {
  const taken = new Set();
  const roles = [];
  for (const color of colors || []) {
    const hsl = hexToHSL(hexOf(color));
    if (!hsl) continue;
    const candidates = roleCandidates(hsl);
    let role = candidates.find((c) => !taken.has(c));
    if (!role) {
      const base = candidates.find((c) => NUMBERED.has(c)) || candidates[0];
      for (let n = 2; ; n++) {
        if (!taken.has(`${base} ${n}`)) {
          role = `${base} ${n}`;
          break;
        }
      }
    }
    taken.add(role);
    roles.push({ colorId: color.id, role });
  }
  return roles;
}

export function roleOfColor(colorId, colors) {
  const entry = assignColorRoles(colors).find((r) => r.colorId === colorId);
  return entry ? entry.role : undefined;
}

export function withColorHex(color, colorId, colors) {
  const hex = normalizeHex(typeof color === 'string' ? color : hexOf(color));
  if (!hex) return undefined;
  return (colors || []).map((c) => (c.id === colorId ? { ...c, hex } : c));
}

export function suggestedRole(colorId, color, colors) {
  const list = withColorHex(color, colorId, colors);
  return list ? roleOfColor(colorId, list) : undefined;
}

export function hasSuggestedRole(role) {
  return typeof role === 'string' && role.length > 0;
}

export function isNamedForRole(role, typedName) {
  return hasSuggestedRole(role) && role === String(typedName ?? '').trim();
}

export function nameColorsByRole(colors) {
  const roles = new Map(assignColorRoles(colors).map((r) => [r.colorId, r.role]));
  return (colors || []).map((c) => {
    if (c.isLocked || !roles.has(c.id)) return c;
    return { ...c, name: roles.get(c.id), isAutoNamed: false };
  });
}
