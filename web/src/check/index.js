// The palette check: rules, fixes, colour roles and the Check button with its panel.
export {
  checkThresholds, checkedVisions, nearDuplicateDistance, readingRole, textColors, accentColors,
  backgroundColors, lightestBackground, lookAlikeMatters, visionPhrase, findNearDuplicatePairs,
  findPaletteIssues, checkVerdict, noDarkColorNotes, accentNotes,
} from './rules.js';
export {
  findIssuesWithFixes, findLookAlikeMove, fixTargetId, applyIssueFix, fixCostText, minSimulatedDistance,
  moveDarkens, movePercent, lookAlikeSubline, readabilitySubline, nearDuplicateSubline, issueSubline,
  ratioVerdictText, lookDifferentText, moveReceiptText, lockedColorNote, fixButtonLabel,
} from './fixes.js';
export {
  assignColorRoles, roleOfColor, withColorHex, suggestedRole, hasSuggestedRole, isNamedForRole, nameColorsByRole,
} from './roles.js';
export { checkIconPaths, checkIcon } from './icons.js';
export {
  setCheckHost, openCheckPanel, closeCheckPanel, refreshCheckPanel, paintCheckButton, checkButtonState,
  thingsToFixText, stableRowOrder, splitVerdictRows, applyFix, undoFix, renameColorsByRole, undoRoleRenames,
  getCheckState, CHECK_PANEL_ID,
} from './panel.js';
