import { afterEach, describe, expect, it } from 'vitest';
import { callCommand, checkForUpdate, getAppVersion, openLink, restartApp, subscribeEvent } from './shell.js';

// A stand-in for the shell's internal bridge object: records calls, answers from `answers`,
// and lets a test push events to the registered handlers.
function installBridge(answers = {}) {
  const calls = [];
  const handlers = new Map();
  window.__QH_IPC__ = {
    invoke(name, args) {
      calls.push([name, args]);
      const a = answers[name];
      if (typeof a === 'function') return a(args, handlers);
      return a && 'fail' in a ? Promise.reject(a.fail) : Promise.resolve(a ? a.ok : null);
    },
    listen(event, handler) {
      handlers.set(event, handler);
      return Promise.resolve(() => handlers.delete(event));
    },
  };
  return { calls, handlers };
}

afterEach(() => {
  delete window.__QH_IPC__;
});

describe('page facilities', () => {
  it('address the shell operations with their arguments', async () => {
    const { calls } = installBridge({ 'app:version': { ok: '2.6.1' } });
    await expect(getAppVersion()).resolves.toBe('2.6.1');
    await openLink('https://example.com/');
    await restartApp();
    await callCommand('get_config');
    expect(calls).toEqual([
      ['app:version', {}],
      ['shell:open', { path: 'https://example.com/' }],
      ['process:restart', {}],
      ['get_config', {}],
    ]);
  });

  it('reject with the plain text of a refusal', async () => {
    installBridge({ 'shell:open': { fail: 'Not allowed to open file:///etc/passwd' }, nope: { fail: 'Command nope not found' } });
    await expect(openLink('file:///etc/passwd')).rejects.toBe('Not allowed to open file:///etc/passwd');
    await expect(callCommand('nope')).rejects.toBe('Command nope not found');
  });

  it('checkForUpdate gives null or a handle whose progress reaches the callback', async () => {
    installBridge({ 'updater:check': { ok: null } });
    await expect(checkForUpdate()).resolves.toBeNull();

    const { handlers } = installBridge({
      'updater:check': { ok: { version: '2.7.0', currentVersion: '2.6.1' } },
      'updater:download_and_install': (args, hs) => {
        const h = hs.get(args.progressEvent);
        h({ payload: { event: 'Started', data: { contentLength: 10 } } });
        h({ payload: { event: 'Progress', data: { chunkLength: 10 } } });
        h({ payload: { event: 'Finished' } });
        return Promise.resolve(null);
      },
    });
    const update = await checkForUpdate();
    expect([update.version, update.currentVersion]).toEqual(['2.7.0', '2.6.1']);
    const reports = [];
    await update.fetchAndInstallUpdate((e) => reports.push(e.event));
    expect(reports).toEqual(['Started', 'Progress', 'Finished']);
    expect(handlers.size).toBe(0);
  });

  it('subscribeEvent resolves with an unsubscribe function', async () => {
    const { handlers } = installBridge();
    const seen = [];
    const unlisten = await subscribeEvent('install-log', (e) => seen.push(e.payload));
    handlers.get('install-log')({ payload: 'line' });
    unlisten();
    expect(seen).toEqual(['line']);
    expect(handlers.has('install-log')).toBe(false);
  });
});
