import commandTable from './commandTable.json';

// The program's answer for a name it does not serve: a command outside its table, or a window operation outside
// the permission list (both in commandTable.json, which a back-end test keeps equal to the registered table).
// Null for a name the program serves.
export function refusalOf(name) {
  if (name.includes(':')) {
    return commandTable.operations.includes(name) ? null : `Command ${name} not allowed by ACL`;
  }
  return Object.hasOwn(commandTable.commands, name) ? null : `Command ${name} not found`;
}

// A stand-in for the shell's internal bridge object in page tests: records every call (with the
// fake clock's time), answers from `answers` ({ok: value} | {fail: text} | function(args) -> promise),
// and lets a test push events to the registered handlers. Unlisted calls answer null; a name the program does
// not serve is refused with the program's text, answers or not.
export function installBridge(answers = {}) {
  const calls = [];
  const handlers = new Map();
  window.__QH_IPC__ = {
    invoke(name, args) {
      calls.push({ name, args, at: Date.now() });
      const refused = refusalOf(name);
      if (refused) return Promise.reject(refused);
      const a = answers[name];
      if (typeof a === 'function') return a(args, handlers);
      if (a && 'fail' in a) return Promise.reject(a.fail);
      return Promise.resolve(a ? a.ok : null);
    },
    listen(event, handler) {
      handlers.set(event, handler);
      return Promise.resolve(() => handlers.delete(event));
    },
  };
  return {
    calls,
    handlers,
    names: () => calls.map((c) => c.name),
    count: (name) => calls.filter((c) => c.name === name).length,
  };
}

export function removeBridge() {
  delete window.__QH_IPC__;
}

// A promise with its resolve and reject, for answers a test releases itself.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const READY_ENV = {
  node_installed: true,
  node_version: 'v22.16.0',
  node_version_ok: true,
  git_installed: true,
  quillmar_installed: true,
  qq_plugin_installed: true,
  wecom_plugin_installed: true,
  ddingtalk_plugin_installed: true,
  quillmar_version: '1.0.0',
  config_dir_exists: true,
  ready: true,
  os: 'linux',
};
