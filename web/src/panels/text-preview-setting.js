// Whether the colour editor's text preview starts open, read from the settings object
// (its older field `expandPreview` counts only while `textPreviewOpen` is not set).

export function isTextPreviewOpen(settings) {
  if (typeof settings?.textPreviewOpen === 'boolean') return settings.textPreviewOpen;
  return Boolean(settings?.expandPreview);
}

/** A copy of the settings with the preview flag set and the older field dropped. */
export function withTextPreviewOpen(settings, open) {
  const next = { ...(settings && typeof settings === 'object' ? settings : {}) };
  delete next.expandPreview;
  next.textPreviewOpen = Boolean(open);
  return next;
}
