import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  api,
  callCommand,
  checkForUpdate,
  getAppVersion,
  invokeLogged,
  isInsideApp,
  openLink,
  restartApp,
  subscribeEvent,
} from './api.js';
import { logStore } from './logger.js';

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

beforeEach(() => {
  window.localStorage.clear();
  logStore.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete window.__QH_IPC__;
  vi.restoreAllMocks();
});

describe('unlogged commands', () => {
  it.each([
    ['clearChannelConfig', ['feishu'], 'clear_channel_config', { channelId: 'feishu' }],
    ['uninstallQuillmar', [true], 'uninstall_quillmar', { fully: true }],
    ['installAllComponents', [null], 'install_all_components', { registry: null }],
    ['saveChannelConfig', [{ id: 'x' }], 'save_channel_config', { channel: { id: 'x' } }],
    ['deleteProvider', ['p'], 'delete_provider', { providerName: 'p' }],
    ['checkEnvironment', [], 'check_environment', {}],
    ['getLogs', [50], 'get_logs', { lines: 50 }],
  ])('%s sends its command and arguments and writes no page-log line', async (method, args, name, sent) => {
    const { calls } = installBridge({});
    await api[method](...args);
    expect(calls).toEqual([[name, sent]]);
    expect(logStore.getAll()).toHaveLength(0);
  });
});

describe('api wrappers', () => {
  it('send their parameters under the command keys', async () => {
    const { calls } = installBridge({});
    await api.getLogs(50);
    await api.saveEnvValue('K', 'V');
    await api.getServiceStatus();
    await api.saveProvider({
      providerName: 'p',
      baseUrl: 'http://x',
      apiKey: null,
      apiType: 'openai-completions',
      models: [],
    });
    expect(calls).toEqual([
      ['get_logs', { lines: 50 }],
      ['save_env_value', { key: 'K', value: 'V' }],
      ['get_service_status', {}],
      [
        'save_provider',
        { providerName: 'p', baseUrl: 'http://x', apiKey: null, apiType: 'openai-completions', models: [] },
      ],
    ]);
    expect(Object.keys(api)).toHaveLength(36);
  });

  it('send a record as the one object it is, with a field the catalogue row does not name', async () => {
    const { calls } = installBridge({});
    const provider = {
      providerName: 'p',
      baseUrl: 'http://x',
      apiKey: null,
      apiType: 'openai-completions',
      models: [],
      extra: 1,
    };
    await api.saveProvider(provider);
    expect(calls).toEqual([['save_provider', provider]]);
  });

  it.each([
    ['startService', 'start_service'],
    ['restartService', 'restart_service'],
    ['runDoctor', 'run_doctor'],
  ])('%s writes its call and answer', async (method, name) => {
    installBridge({});
    await api[method]();
    expect(logStore.getAll().map((e) => e.message)).toEqual([`📡 调用 API: ${name}`, `✅ API 响应: ${name}`]);
  });

  it('reject with the command text unchanged after one error line', async () => {
    installBridge({ start_service: { fail: '服务已在运行中' } });
    await expect(api.startService()).rejects.toBe('服务已在运行中');
    const errors = logStore.getAll().filter((e) => e.level === 'error');
    expect(errors.map((e) => e.message)).toEqual(['❌ API 错误: start_service']);
    expect(console.error).toHaveBeenCalledTimes(1);
  });

  it('log call and answer at debug with the arguments as the one extra value', async () => {
    installBridge({ get_system_info: { ok: { os: 'linux' } } });
    await expect(invokeLogged('get_system_info')).resolves.toEqual({ os: 'linux' });
    const [call, answer] = logStore.getAll();
    expect(call.message).toBe('📡 调用 API: get_system_info');
    expect(call.args).toEqual([undefined]);
    expect(answer.message).toBe('✅ API 响应: get_system_info');
    expect(answer.args).toEqual([{ os: 'linux' }]);
  });

  it('leave no line above debug for a success, but still the error line', async () => {
    window.localStorage.setItem('LOG_LEVEL', 'info');
    installBridge({ get_config: { ok: {} }, stop_service: { fail: 'x' } });
    await api.getConfig();
    await expect(api.stopService()).rejects.toBe('x');
    expect(logStore.getAll().map((e) => e.message)).toEqual(['❌ API 错误: stop_service']);
  });
});

describe('the status poll in the page log', () => {
  const state = (running, pid, uptime) => ({ running, pid, port: 18789, uptime_seconds: uptime, memory_mb: 5 });
  it('logs call and answer only when the state changes, a failure always, and again after a clear', async () => {
    const answers = [state(false, null, null), state(false, null, null), state(true, 7, 1), state(true, 7, 4)];
    let failNext = false;
    window.__QH_IPC__ = {
      invoke: () => (failNext ? Promise.reject('ss 失败') : Promise.resolve(answers.shift() ?? state(true, 7, 9))),
      listen: () => Promise.resolve(() => {}),
    };
    const polls = () =>
      logStore
        .getAll()
        .filter((e) => e.message.includes('get_service_status'))
        .map((e) => e.level);
    for (let i = 0; i < 4; i += 1) await api.getServiceStatus();
    expect(polls()).toEqual(['debug', 'debug', 'debug', 'debug']); // stopped once, running once
    expect(logStore.getAll()[3].args[0]).toEqual(state(true, 7, 1));
    failNext = true;
    await expect(api.getServiceStatus()).rejects.toBe('ss 失败');
    await expect(api.getServiceStatus()).rejects.toBe('ss 失败');
    failNext = false;
    await api.getServiceStatus();
    expect(polls()).toEqual(['debug', 'debug', 'debug', 'debug', 'error', 'error', 'debug', 'debug']);
    logStore.clear();
    await api.getServiceStatus();
    expect(polls()).toEqual(['debug', 'debug']);
  });
});

describe('outside the application', () => {
  it('rejects every call at once without a console line', async () => {
    expect(isInsideApp()).toBe(false);
    const outside = '当前页面不在桌面应用内运行，请通过应用启动';
    await expect(api.getConfig()).rejects.toThrow(new Error(outside));
    await expect(callCommand('get_config')).rejects.toBe(outside);
    await expect(subscribeEvent('install-log', () => {})).rejects.toBe(outside);
    expect(console.log).not.toHaveBeenCalled();
    expect(logStore.getAll()).toHaveLength(0);
  });
});

describe('secrets in the page log', () => {
  const doc = {
    gateway: { auth: { token: 'tok-123' } },
    models: { providers: { d: { apiKey: 'sk-1', baseUrl: 'u' } } },
  };
  it.each([
    [
      'a key in the arguments',
      'save_provider',
      { providerName: 'p', apiKey: 'sk-secret', models: [] },
      { providerName: 'p', apiKey: '***', models: [] },
    ],
    ['an env value and its name', 'save_env_value', { key: 'K', value: 'v-secret' }, { key: '***', value: '***' }],
    [
      'keys at any depth',
      'save_config',
      { config: doc },
      {
        config: { gateway: { auth: { token: '***' } }, models: { providers: { d: { apiKey: '***', baseUrl: 'u' } } } },
      },
    ],
    ['a secret inside a list', 'x', { list: [{ secret: 's' }, 1] }, { list: [{ secret: '***' }, 1] }],
    ['a null key is hidden too', 'save_provider', { apiKey: null }, { apiKey: '***' }],
    [
      'names that hold a secret word, in any case',
      'save_channel_config',
      {
        channel: {
          appId: 'a',
          clientSecret: 'sk-c',
          appSecret: 'sk-a',
          botToken: 'tok-b',
          APIKEY: 'sk-u',
          Password: 'sk-p',
        },
      },
      {
        channel: { appId: 'a', clientSecret: '***', appSecret: '***', botToken: '***', APIKEY: '***', Password: '***' },
      },
    ],
    [
      'deep in lists of objects',
      'x',
      { a: [{ b: { c: [{ accessToken: 'tok-1', encryptKey: 'sk-e', port: 1 }] } }] },
      { a: [{ b: { c: [{ accessToken: '***', encryptKey: '***', port: 1 }] } }] },
    ],
    ['a secret-named object is hidden whole', 'x', { secrets: { a: 'sk-x' } }, { secrets: '***' }],
    [
      'other names stay',
      'get_logs',
      { lines: 5, appId: 'cli_1', baseUrl: 'http://x' },
      { lines: 5, appId: 'cli_1', baseUrl: 'http://x' },
    ],
  ])('%s', async (_what, name, args, logged) => {
    const { calls } = installBridge({});
    await invokeLogged(name, args);
    expect(calls[0][1]).toEqual(args);
    expect(logStore.getAll()[0].args).toEqual([logged]);
    expect(JSON.stringify(console.log.mock.calls)).not.toMatch(/sk-|tok-|v-secret/);
  });

  it.each([
    ['get_config', doc],
    ['get_env_value', 'v-secret'],
  ])('the answer of %s is hidden, the caller gets it whole', async (name, answer) => {
    installBridge({ [name]: { ok: answer } });
    await expect(invokeLogged(name, { key: 'K' })).resolves.toEqual(answer);
    const response = logStore.getAll().find((e) => e.message.startsWith('✅'));
    expect(response.args).toEqual(['***']);
    expect(JSON.stringify(logStore.getAll())).not.toMatch(/sk-1|tok-123|v-secret/);
  });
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
    installBridge({
      'shell:open': { fail: 'Not allowed to open file:///etc/passwd' },
      nope: { fail: 'Command nope not found' },
    });
    await expect(openLink('file:///etc/passwd')).rejects.toBe('Not allowed to open file:///etc/passwd');
    await expect(callCommand('nope')).rejects.toBe('Command nope not found');
  });

  it('checkForUpdate gives null, the version awaiting a restart, or a handle whose progress reaches the callback', async () => {
    installBridge({ 'updater:check': { ok: null } });
    await expect(checkForUpdate()).resolves.toBeNull();
    installBridge({ 'updater:check': { ok: { installedVersion: '2.7.0' } } });
    await expect(checkForUpdate()).resolves.toEqual({ installedVersion: '2.7.0' });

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
