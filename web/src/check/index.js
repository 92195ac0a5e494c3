// The palette check: rules, fixes, colour roles and the Check button with its panel.
let checkHost = null;

export function setCheckHost(host) { checkHost = host || null; }
export async function openCheckPanel(button) { void button; void checkHost; }
export function closeCheckPanel() {}
export function paintCheckButton(button, colors) { void button; void colors; }
export async function refreshCheckPanel() {}
export function suggestedRole(colorId, hex, colors) { void colorId; void hex; void colors; return undefined; }
export function hasSuggestedRole(role) { return Boolean(role); }
export function isNamedForRole(role, name) { return Boolean(role) && role === String(name ?? '').trim(); }
