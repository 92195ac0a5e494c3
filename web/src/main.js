// The page's entry point: starts the bar inside the desktop program's window.
// (Placeholder until the page's start-up lands.)
