// Line icons of the check panel and the Check button's round glyph, built as SVG elements.
const SVG_NS = 'http://www.w3.org/2000/svg';

export const checkIconPaths = Object.freeze({
  check: [['polyline', { points: '20 6 9 17 4 12' }]],
  bang: [['line', { x1: 12, y1: 4, x2: 12, y2: 14 }], ['line', { x1: 12, y1: 19, x2: 12.01, y2: 19 }]],
  arrow: [['line', { x1: 5, y1: 12, x2: 19, y2: 12 }], ['polyline', { points: '12 5 19 12 12 19' }]],
  'check-circle': [['circle', { cx: 12, cy: 12, r: 10 }], ['polyline', { points: '8 12 11 15 16 9' }]],
  'bang-circle': [
    ['circle', { cx: 12, cy: 12, r: 10 }],
    ['line', { x1: 12, y1: 8, x2: 12, y2: 12 }],
    ['line', { x1: 12, y1: 16, x2: 12.01, y2: 16 }],
  ],
});

// The Details level's back button.
const backChevron = [['polyline', { points: '15 18 9 12 15 6' }]];

function svgElement(tag, attrs) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

function svgFrame(size) {
  return svgElement('svg', {
    width: size, height: size, viewBox: '0 0 24 24', 'aria-hidden': 'true', focusable: 'false',
  });
}

/** A stroked panel icon on a 24-unit square; `stroke` defaults to the current text colour. */
export function checkIcon(name, size = 12, stroke = 'currentColor') {
  const svg = svgFrame(size);
  svg.setAttribute('class', 'qv-check-icon');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', stroke);
  svg.setAttribute('stroke-width', '2.5');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  const paths = name === 'chevron-left' ? backChevron : checkIconPaths[name] || [];
  for (const [tag, attrs] of paths) svg.appendChild(svgElement(tag, attrs));
  return svg;
}

/** The Check button's 14 px glyph: a filled circle in the text colour with a white check or exclamation mark. */
export function checkButtonIcon(kind) {
  const svg = svgFrame(14);
  svg.appendChild(svgElement('circle', { cx: 12, cy: 12, r: 10, fill: 'currentColor' }));
  const mark = { fill: 'none', stroke: '#fff', 'stroke-width': 2.5, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };
  if (kind === 'clear') {
    svg.appendChild(svgElement('polyline', { points: '8 12 11 15 16 9', ...mark }));
  } else {
    svg.appendChild(svgElement('line', { x1: 12, y1: 7, x2: 12, y2: 13, ...mark }));
    svg.appendChild(svgElement('line', { x1: 12, y1: 16.5, x2: 12.01, y2: 16.5, ...mark }));
  }
  return svg;
}
