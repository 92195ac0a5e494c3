// Keeps palette names distinct: a taken name gets a number appended, either bracketed
// ("Ocean (1)", for palettes from files and links) or counted ("Palette 4 2", for palettes
// made in the bar). Names are compared exactly, case included.

/**
 * @param {string|undefined|null} wanted
 * @param {Iterable<string>} existingNames
 * @param {'bracketed'|'counted'} [style]
 * @returns {string}
 */
export function uniquePaletteName(wanted, existingNames, style = 'bracketed') {
  const name = String(wanted ?? '').trim();
  const taken = new Set(existingNames);
  if (!taken.has(name)) return name;
  const counted = style === 'counted';
  for (let n = counted ? 2 : 1; ; n += 1) {
    const candidate = counted ? `${name} ${n}` : `${name} (${n})`;
    if (!taken.has(candidate)) return candidate;
  }
}
