// Test page: the shell's script interface over a stand-in bridge, and the bar's drop target on
// a plain bar root whose openers record what they are handed.
import './webkit-bridge-stub.js';
import '../../../src/shell/index.js';
import { acceptDroppedFiles } from '../../../src/bar/drops.js';
import { setBarOpeners } from '../../../src/bar/openers.js';

const root = document.createElement('div');
root.id = 'qv-wrap';
root.style.cssText = 'position: absolute; left: 100px; top: 100px; width: 300px; height: 60px;';
document.body.appendChild(root);
acceptDroppedFiles(root);
window.__handed = [];
const record = (kind) => async (file, several) => {
  const entry = { kind, name: file.name, type: file.type, size: file.size, several: Boolean(several), isFile: file instanceof File };
  window.__handed.push(entry);
  entry.text = await file.text().catch((error) => `refused: ${error}`);
};
setBarOpeners({ importPaletteFile: record('palette'), extractFromImage: record('image') });
