import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deleteProvider, saveProvider, switchPrimaryModel, testConnection } from './aiActions.js';
import { restartGateway } from './gateway.js';
import { logStore } from './logger.js';
import { buildSaveRequest, initialDialogState } from './providers.js';
import { configured, installBridge, presets } from '../test/aiFixtures.js';

beforeEach(() => {
  logStore.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  return () => delete window.__QH_IPC__;
});

const messages = () => logStore.getAll().map((e) => `${e.level} ${e.message}`);
const deepseek = buildSaveRequest(
  { ...initialDialogState(null, presets), selectedProviderId: 'deepseek', apiKeyInput: 'sk-1' },
  presets,
).request;

async function save(answers, ctx) {
  const calls = installBridge(answers);
  const showToast = vi.fn();
  const result = await saveProvider(deepseek, {
    editing: false,
    isFirstProvider: false,
    primaryModel: null,
    editingName: null,
    showToast,
    onRestartGateway: restartGateway,
    ...ctx,
  });
  return {
    calls: calls.map(([name, args]) => (name === 'set_primary_model' ? `${name} ${args.modelId}` : name)),
    toasts: showToast.mock.calls,
    result,
  };
}

describe('save branches', () => {
  it('first provider: sets its first model as primary, restarts, then toasts', async () => {
    const { calls, toasts, result } = await save({}, { isFirstProvider: true });
    expect(result).toEqual({ ok: true });
    // The status is read again at once, so the header agrees with the toast.
    expect(calls).toEqual([
      'save_provider',
      'set_primary_model deepseek/deepseek-chat',
      'restart_service',
      'get_service_status',
    ]);
    expect(toasts).toEqual([['已添加并自动应用模型: DeepSeek V3.2，服务已重启', 'success']]);
    expect(messages()).toEqual([
      'info ✓ 已自动设置主模型: deepseek/deepseek-chat',
      'debug 📡 调用 API: restart_service',
      'debug ✅ API 响应: restart_service',
      'debug 📡 调用 API: get_service_status',
      'debug ✅ API 响应: get_service_status',
      'info ✓ Gateway 已自动重启',
      'info ✓ Provider deepseek 已保存',
    ]);
  });

  it('first provider, restart failed: an error toast that asks for a manual restart', async () => {
    const { toasts } = await save(
      { restart_service: { fail: '服务启动超时（15秒），请检查 quillmar 日志' } },
      { isFirstProvider: true },
    );
    expect(toasts).toEqual([['已添加并自动应用模型: DeepSeek V3.2，但服务重启失败，请手动重启服务', 'error']]);
    expect(messages()).toContain('error 自动重启 Gateway 失败');
  });

  it('first provider, set_primary_model failed: plain success, no restart', async () => {
    const { calls, toasts } = await save(
      { set_primary_model: { fail: '写入配置文件失败: x' } },
      { isFirstProvider: true },
    );
    expect(calls).toEqual(['save_provider', 'set_primary_model deepseek/deepseek-chat']);
    expect(toasts).toEqual([['添加成功', 'success']]);
    expect(messages()).toEqual(['error 自动设置主模型失败', 'info ✓ Provider deepseek 已保存']);
  });

  it.each([
    [
      'the provider holding the primary model',
      {},
      [['更新成功，服务已重启以应用新配置', 'success']],
      ['restart_service', 'get_service_status'],
    ],
    [
      'the same, restart failed',
      { restart_service: { fail: 'x' } },
      [['更新成功，但服务重启失败，请手动重启服务', 'error']],
      ['restart_service', 'get_service_status'],
    ],
  ])('editing %s', async (_what, answers, toasts, restart) => {
    const r = await save(answers, { editing: true, primaryModel: 'deepseek/deepseek-chat', editingName: 'deepseek' });
    expect(r.calls).toEqual(['save_provider', ...restart]);
    expect(r.toasts).toEqual(toasts);
    expect(messages().at(-1)).toBe('info ✓ Provider deepseek 已更新');
  });

  it('a further provider: plain success, primary untouched, no restart', async () => {
    const r = await save({}, { primaryModel: 'qwen/qwen-max' });
    expect(r.calls).toEqual(['save_provider']);
    expect(r.toasts).toEqual([['添加成功', 'success']]);
  });

  it('a failed save answers the error text and does nothing else', async () => {
    const r = await save({ save_provider: { fail: '写入配置文件失败: 磁盘已满' } }, { isFirstProvider: true });
    expect(r.result).toEqual({ ok: false, error: '保存失败: 写入配置文件失败: 磁盘已满' });
    expect(r.calls).toEqual(['save_provider']);
    expect(r.toasts).toEqual([]);
    expect(messages()).toEqual(['error 保存 Provider 失败']);
  });

  it('sends the request as built, key included, and logs no secret', async () => {
    const calls = installBridge({});
    await saveProvider(deepseek, {
      editing: false,
      isFirstProvider: false,
      showToast: () => {},
      onRestartGateway: restartGateway,
    });
    expect(calls[0]).toEqual(['save_provider', deepseek]);
    expect(JSON.stringify(logStore.getAll())).not.toContain('sk-1');
  });
});

describe('switching the primary model', () => {
  it.each([
    ['restart worked', {}, [['已切换并应用，服务已重启', 'success']], 1],
    ['restart failed', { restart_service: { fail: 'x' } }, [['已切换，但服务重启失败，请手动重启服务', 'error']], 1],
    [
      'set_primary_model failed',
      { set_primary_model: { fail: '写入配置文件失败: y' } },
      [['切换失败: 写入配置文件失败: y', 'error']],
      0,
    ],
  ])('%s', async (_what, answers, toasts, reloads) => {
    const calls = installBridge(answers);
    const showToast = vi.fn();
    const reload = vi.fn();
    await switchPrimaryModel('qwen/qwen-max', { showToast, onRestartGateway: restartGateway, reload });
    expect(calls[0]).toEqual(['set_primary_model', { modelId: 'qwen/qwen-max' }]);
    expect(calls.map(([n]) => n)).toEqual(
      reloads ? ['set_primary_model', 'restart_service', 'get_service_status'] : ['set_primary_model'],
    );
    expect(showToast.mock.calls).toEqual(toasts);
    expect(reload).toHaveBeenCalledTimes(reloads);
  });
});

describe('testing the connection', () => {
  it.each([
    [
      { ok: { success: true, latency_ms: 812, error: null } },
      ['连接成功 · 812ms', 'success'],
      'info ✅ AI 连接测试成功，延迟: 812ms',
    ],
    [
      { ok: { success: true, latency_ms: 0, error: null } },
      ['连接成功', 'success'],
      'info ✅ AI 连接测试成功，延迟: 0ms',
    ],
    [
      { ok: { success: false, latency_ms: 9, error: 'Error: 401 Unauthorized' } },
      ['Error: 401 Unauthorized', 'error'],
      'warn ❌ AI 连接测试失败: Error: 401 Unauthorized',
    ],
    [{ ok: { success: false, latency_ms: 9, error: null } }, ['连接失败', 'error'], 'warn ❌ AI 连接测试失败: null'],
    [
      { fail: 'Command test_ai_connection not found' },
      ['Command test_ai_connection not found', 'error'],
      'error AI 测试失败',
    ],
  ])('%o', async (answer, toast, line) => {
    installBridge({ test_ai_connection: answer });
    const showToast = vi.fn();
    await testConnection(showToast);
    expect(showToast.mock.calls).toEqual([toast]);
    expect(messages()).toEqual(['info 👆 用户操作: 测试 AI 连接', line]);
  });
});

describe('deleting a provider', () => {
  it.each([
    [
      'holding the primary model: restart after the delete',
      configured('qwen', ['a', 'b'], { primary: 'b' }),
      ['delete_provider', 'restart_service', 'get_service_status'],
      { ok: true },
    ],
    ['not holding it: no restart', configured('qwen', ['a']), ['delete_provider'], { ok: true }],
  ])('%s', async (_what, provider, names, result) => {
    const calls = installBridge({});
    const onRestart = vi.fn(restartGateway);
    await expect(deleteProvider(provider, onRestart)).resolves.toEqual(result);
    expect(calls.map(([n]) => n)).toEqual(names);
    expect(calls[0][1]).toEqual({ providerName: 'qwen' });
  });

  it('a failure answers its text, is logged as an error and does not restart', async () => {
    const calls = installBridge({ delete_provider: { fail: '写入配置文件失败: z' } });
    const r = await deleteProvider(configured('qwen', ['a'], { primary: 'a' }), restartGateway);
    expect(r).toEqual({ ok: false, error: '删除失败: 写入配置文件失败: z' });
    expect(calls).toHaveLength(1);
    expect(messages()).toContain('error 删除 Provider 失败');
  });
});
