// A global setImmediate on the window's own message event. React's scheduler queues its tasks through setImmediate
// when there is one, else through a MessageChannel; in this web engine every message on a channel port is a round
// trip through the engine's network process, so each render of a page at rest woke a third process.
const PREFIX = 'qh:immediate:';

export function installImmediate(win) {
  if (typeof win.setImmediate === 'function') return;
  const tasks = new Map();
  let next = 0;
  win.addEventListener('message', (event) => {
    if (typeof event.data !== 'string' || !event.data.startsWith(PREFIX)) return;
    event.stopImmediatePropagation();
    const id = Number(event.data.slice(PREFIX.length));
    const task = tasks.get(id);
    tasks.delete(id);
    task?.();
  });
  win.setImmediate = (callback, ...args) => {
    const id = ++next;
    tasks.set(id, () => callback(...args));
    win.postMessage(PREFIX + id, '*');
    return id;
  };
  win.clearImmediate = (id) => {
    tasks.delete(id);
  };
}

installImmediate(window);
