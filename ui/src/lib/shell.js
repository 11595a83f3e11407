// The shell's page facilities, on top of the internal bridge object that the shell puts on
// every page of the program's own origin before any page script runs.

const BRIDGE = '__QH_IPC__';
const OUTSIDE_APP = '当前页面不在桌面应用内运行，请通过应用启动';

function bridge() {
  return typeof window !== 'undefined' ? window[BRIDGE] : undefined;
}

function invoke(name, args) {
  const b = bridge();
  if (!b) return Promise.reject(OUTSIDE_APP);
  return b.invoke(name, args ?? {});
}

// Calls one of the program's commands; resolves with its JSON answer, rejects with its error text.
export function callCommand(name, args = {}) {
  return invoke(name, args);
}

// Resolves with an unsubscribe function once the handler is registered.
export function subscribeEvent(event, handler) {
  const b = bridge();
  if (!b) return Promise.reject(OUTSIDE_APP);
  return b.listen(event, handler);
}

// The npm registry mirror the program was built with; null outside the desktop application.
export function getNpmRegistryMirror() {
  const b = bridge();
  return (b && b.settings && b.settings.npmRegistryMirror) || null;
}

export function getAppVersion() {
  return invoke('app:version');
}

class Update {
  constructor(info) {
    this.version = info.version;
    this.currentVersion = info.currentVersion;
    this.date = info.date ?? null;
    this.body = info.body ?? null;
  }

  // onEvent receives {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}}
  // and {event: "Finished"}, in that order.
  async fetchAndInstallUpdate(onEvent) {
    const channel = `updater-progress-${Math.random().toString(36).slice(2)}`;
    const unlisten = onEvent ? await subscribeEvent(channel, (e) => onEvent(e.payload)) : null;
    try {
      return await invoke('updater:download_and_install', { version: this.version, progressEvent: channel });
    } finally {
      if (unlisten) unlisten();
    }
  }
}

// Resolves with an update handle, or null when there is none.
export async function checkForUpdate() {
  const info = await invoke('updater:check');
  return info ? new Update(info) : null;
}

export function fetchAndInstallUpdate(update, onEvent) {
  return update.fetchAndInstallUpdate(onEvent);
}

export function restartApp() {
  return invoke('process:restart');
}

export function openLink(url) {
  return invoke('shell:open', { path: String(url) });
}
