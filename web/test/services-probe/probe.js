// The page of the services test build: it records the events the desktop program sends
// (palette links, bar visibility) in window.__events and on the console, and leaves
// palette_links_take to the test driver. It shows the window once, as the bar's start-up does.
const shell = window.__corvellaShell;
window.__events = [];
window.__probeReady = (async () => {
  for (const name of ['palette-link', 'bar-visibility']) {
    await shell.listen(name, (event) => {
      window.__events.push({ event: name, payload: event.payload });
      console.log(`services-probe: ${name} ${JSON.stringify(event.payload)}`);
    });
  }
  await shell.window.getCurrent().show();
  console.log('services-probe: ready');
})();
