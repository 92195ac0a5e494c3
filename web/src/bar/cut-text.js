// Cutting a user text to a length limit in UTF-16 code units without splitting a character.

/** The text cut to at most `limit` code units; a surrogate pair at the cut is dropped whole. */
export function cutText(text, limit) {
  const value = String(text ?? '');
  const max = Math.max(0, Math.floor(Number(limit) || 0));
  if (value.length <= max) return value;
  let end = max;
  const last = value.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return value.slice(0, end);
}
