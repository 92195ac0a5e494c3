// Test extension: keeps one native-messaging port to corvella-host and records what arrives.
const HOST_NAME = 'io.corvella.corvella';

let port = null;
const received = [];
let disconnectError = null;

function connect() {
  received.length = 0;
  disconnectError = null;
  port = chrome.runtime.connectNative(HOST_NAME);
  port.onMessage.addListener((message) => received.push(message));
  port.onDisconnect.addListener(() => {
    disconnectError = chrome.runtime.lastError ? chrome.runtime.lastError.message : 'disconnected';
    port = null;
  });
  return true;
}

function post(message) {
  port.postMessage(message);
  return true;
}

function state() {
  return { received: received.slice(), connected: port !== null, disconnectError };
}

function sendOnce(message) {
  return chrome.runtime.sendNativeMessage(HOST_NAME, message);
}

Object.assign(globalThis, { corvellaTest: { connect, post, state, sendOnce } });
