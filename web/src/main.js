// The page's entry point: starts the bar inside the desktop program's window.
import './bar/features.js';
import { start } from './boot-desktop/index.js';
import './panels/index.js';

start();
