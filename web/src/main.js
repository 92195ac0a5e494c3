// The page's entry point: starts the bar inside the desktop program's window.
import { start } from './boot-desktop/index.js';
import './panels/index.js';

start();
