// The benchmarks' big store: PALETTES palettes of COLOURS colours each, in the page's record shape.
const hex = (i) => `#${(((i * 2654435761) >>> 8) & 0xffffff).toString(16).padStart(6, '0').toUpperCase()}`;

export function makeBigStore(palettes, colours) {
  const templates = [];
  for (let p = 0; p < palettes; p += 1) {
    const colors = [];
    for (let c = 0; c < colours; c += 1) {
      colors.push({
        dividerBefore: c > 0 && c % 10 === 0, dividerLabel: c % 20 === 0 ? `Group ${c / 10}` : '',
        hex: hex(p * colours + c), id: `c-${p}-${c}-0000-0000-000000000000`, isAutoNamed: true, isLocked: false,
        name: `Colour ${c}`,
      });
    }
    templates.push({ colors, createdAt: 1734567890123 + p, id: `p-${p}-0000-0000-000000000000`, isLocked: false,
      lastModified: 1734567890123 + p, name: `Palette ${p}` });
  }
  return { corvella_templates: templates, corvella_active_template: templates[0].id, corvella_bar_visible: true,
    corvella_settings: { theme: 'system' } };
}
