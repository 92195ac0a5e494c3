// Stands in for the web view's message handler, so the shell's own script interface installs
// itself in a browser: each call is recorded and answered from `window.__answers` (command →
// reply envelope, or a function of the arguments giving one).
window.__posted = [];
window.__answers = {};
window.webkit = {
  messageHandlers: {
    corvella: {
      postMessage(text) {
        const call = JSON.parse(text);
        window.__posted.push(call);
        const answer = window.__answers[call.cmd] ?? { ok: null };
        return Promise.resolve(JSON.stringify(typeof answer === 'function' ? answer(call.args) : answer));
      },
    },
  },
};
