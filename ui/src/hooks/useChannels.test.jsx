import { describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useChannels } from './useChannels.js';
import { installBridge } from '../test/fakeBridge.js';
import { quietTests } from '../test/setup.js';

const DINGTALK = {
  id: 'ddingtalk',
  channel_type: 'ddingtalk',
  enabled: true,
  config: { clientId: 'stored', clientSecret: 's' },
};
const QQ = { id: 'qqbot', channel_type: 'qqbot', enabled: false, config: {} };
const FEISHU = { installed: true, configured: false, version: null, plugin_name: 'quillmar-lark' };

async function mounted(answers = {}) {
  const bridge = installBridge({
    get_channels_config: { ok: [DINGTALK, QQ] },
    check_feishu_plugin: { ok: FEISHU },
    ...answers,
  });
  const hook = renderHook(() => useChannels());
  await act(async () => {});
  return { bridge, result: hook.result };
}

quietTests();

describe('useChannels', () => {
  it('loads the list, then opens the first enabled channel with its stored settings', async () => {
    const { result } = await mounted();
    expect(result.current.loading).toBe(false);
    expect(result.current.form.selectedId).toBe('ddingtalk');
    expect(result.current.form.values).toMatchObject({ clientId: 'stored', clientSecret: 's' });
    expect(result.current.list.feishuStatus).toEqual(FEISHU);
  });

  it("keeps each channel's unsaved edits while another is open", async () => {
    const { result } = await mounted();
    act(() => result.current.form.setField('clientId', '7'));
    act(() => result.current.form.select('qqbot'));
    expect(result.current.form.values.clientId ?? '').toBe('');
    act(() => result.current.form.select('ddingtalk'));
    expect(result.current.form.values.clientId).toBe('7');
  });

  it.each([
    [
      'save that works: prompt to restart, no result',
      'save',
      { save_channel_config: { ok: null } },
      null,
      '渠道配置已保存',
    ],
    [
      'save that fails: the error in the result',
      'save',
      { save_channel_config: { fail: '写入失败' } },
      { action: 'save', success: false, message: '保存失败', error: '写入失败' },
      '',
    ],
    [
      'test: the answer in the result',
      'test',
      { test_channel: { ok: { success: true, message: '连接成功', error: null } } },
      { action: 'test', success: true, message: '连接成功', error: null },
      '',
    ],
    [
      'clear that works: the result and the prompt',
      'clear',
      { clear_channel_config: { ok: null } },
      { action: 'clear', success: true, message: '钉钉 配置已清空', error: null },
      '渠道配置已清空',
    ],
    [
      'clear that fails: the error in the result',
      'clear',
      { clear_channel_config: { fail: '删除失败' } },
      { action: 'clear', success: false, message: '清空失败', error: '删除失败' },
      '',
    ],
  ])('%s', async (_, action, answers, shown, promptTitle) => {
    const { result } = await mounted(answers);
    await act(async () => result.current.form[action]());
    expect(result.current.form.result).toEqual(shown);
    expect(result.current.restart.open).toBe(promptTitle !== '');
    expect(result.current.restart.title).toBe(promptTitle);
    expect(result.current.form.saving || result.current.form.testing || result.current.form.clearing).toBe(false);
  });

  it('a save with an empty required field calls nothing and names the field', async () => {
    const { bridge, result } = await mounted();
    act(() => result.current.form.setField('clientId', ''));
    await act(async () => result.current.form.save());
    expect(bridge.count('save_channel_config')).toBe(0);
    expect(result.current.form.missingKeys).toEqual(['clientId']);
    expect(result.current.form.result.success).toBe(false);
  });

  it('a failed restart keeps the prompt open with its text; one that works closes it', async () => {
    let fail = true;
    const { bridge, result } = await mounted({
      save_channel_config: { ok: null },
      restart_service: () => (fail ? Promise.reject('端口被占用') : Promise.resolve(null)),
      get_service_status: { ok: { running: true } },
    });
    await act(async () => result.current.form.save());
    await act(async () => result.current.restart.restart());
    expect(result.current.restart).toMatchObject({ open: true, error: '端口被占用', restarting: false });
    fail = false;
    await act(async () => result.current.restart.restart());
    expect(result.current.restart).toMatchObject({ open: false, error: null });
    // Each restart, failed or not, is followed at once by a fresh status for the header.
    expect(bridge.names().filter((n) => n.endsWith('_service') || n === 'get_service_status')).toEqual([
      'restart_service',
      'get_service_status',
      'restart_service',
      'get_service_status',
    ]);
  });
});
