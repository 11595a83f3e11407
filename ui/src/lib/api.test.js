import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, commands, invokeLogged, isInsideApp } from './api.js';
import { logStore } from './logger.js';
import { callCommand, subscribeEvent } from './shell.js';

// A stand-in for the shell's internal bridge object: answers from a table, records the calls.
function installBridge(answers) {
  const calls = [];
  window.__QH_IPC__ = {
    invoke: (name, args) => {
      calls.push([name, args]);
      const a = answers[name];
      return a && a.fail ? Promise.reject(a.fail) : Promise.resolve(a ? a.ok : null);
    },
    listen: () => Promise.resolve(() => {}),
  };
  return calls;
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
    ['saveChannelConfig', [{ channel: { id: 'x' } }], 'save_channel_config', { channel: { id: 'x' } }],
    ['deleteProvider', ['p'], 'delete_provider', { providerName: 'p' }],
    ['checkEnvironment', [], 'check_environment', {}],
  ])('%s sends its command and arguments and writes no page-log line', async (method, args, name, sent) => {
    const calls = installBridge({});
    await commands[method](...args);
    expect(calls).toEqual([[name, sent]]);
    expect(logStore.getAll()).toHaveLength(0);
  });
});

describe('api wrappers', () => {
  it('send their parameters under the command keys', async () => {
    const calls = installBridge({});
    await api.getLogs(50);
    await api.saveEnvValue('K', 'V');
    await api.getServiceStatus();
    await api.saveProvider('p', 'http://x', null, 'openai-completions', []);
    expect(calls).toEqual([
      ['get_logs', { lines: 50 }],
      ['save_env_value', { key: 'K', value: 'V' }],
      ['get_service_status', {}],
      ['save_provider', { providerName: 'p', baseUrl: 'http://x', apiKey: null, apiType: 'openai-completions', models: [] }],
    ]);
    expect(Object.keys(api)).toHaveLength(26);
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
    const polls = () => logStore.getAll().filter((e) => e.message.includes('get_service_status')).map((e) => e.level);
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
  const doc = { gateway: { auth: { token: 'tok-123' } }, models: { providers: { d: { apiKey: 'sk-1', baseUrl: 'u' } } } };
  it.each([
    ['a key in the arguments', 'save_provider', { providerName: 'p', apiKey: 'sk-secret', models: [] },
      { providerName: 'p', apiKey: '***', models: [] }],
    ['an env value and its name', 'save_env_value', { key: 'K', value: 'v-secret' }, { key: '***', value: '***' }],
    ['keys at any depth', 'save_config', { config: doc },
      { config: { gateway: { auth: { token: '***' } }, models: { providers: { d: { apiKey: '***', baseUrl: 'u' } } } } }],
    ['a secret inside a list', 'x', { list: [{ secret: 's' }, 1] }, { list: [{ secret: '***' }, 1] }],
    ['a null key is hidden too', 'save_provider', { apiKey: null }, { apiKey: '***' }],
    ['names that hold a secret word, in any case', 'save_channel_config',
      { channel: { appId: 'a', clientSecret: 'sk-c', appSecret: 'sk-a', botToken: 'tok-b', APIKEY: 'sk-u', Password: 'sk-p' } },
      { channel: { appId: 'a', clientSecret: '***', appSecret: '***', botToken: '***', APIKEY: '***', Password: '***' } }],
    ['deep in lists of objects', 'x', { a: [{ b: { c: [{ accessToken: 'tok-1', encryptKey: 'sk-e', port: 1 }] } }] },
      { a: [{ b: { c: [{ accessToken: '***', encryptKey: '***', port: 1 }] } }] }],
    ['a secret-named object is hidden whole', 'x', { secrets: { a: 'sk-x' } }, { secrets: '***' }],
    ['other names stay', 'get_logs', { lines: 5, appId: 'cli_1', baseUrl: 'http://x' }, { lines: 5, appId: 'cli_1', baseUrl: 'http://x' }],
  ])('%s', async (_what, name, args, logged) => {
    const calls = installBridge({});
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
