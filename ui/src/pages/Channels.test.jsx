import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import Channels from './Channels.jsx';

const FEISHU_LINK = 'https://open.feishu.cn/page/onboard?step=authorize';

function entry(id, channel_type, enabled = false, config = {}) {
  return { id, channel_type, enabled, config };
}

// The back end's nine entries in its order; `overrides` replaces entries by id.
function nineEntries(overrides = {}) {
  return [
    entry('telegram', 'telegram'),
    entry('discord', 'discord'),
    entry('slack', 'slack'),
    entry('quillmar-lark', 'feishu'),
    entry('qqbot', 'qqbot'),
    entry('whatsapp', 'whatsapp'),
    entry('imessage', 'imessage'),
    entry('wecom', 'wecom'),
    entry('ddingtalk', 'ddingtalk'),
  ].map((e) => overrides[e.id] ?? e);
}

// A stand-in for the shell's bridge: answers from `answers` (a value, or a function of the
// arguments), records calls and subscriptions, and lets a test emit events.
function installBridge(answers) {
  const calls = [];
  const listeners = [];
  window.__QH_IPC__ = {
    invoke(name, args) {
      calls.push([name, args]);
      const a = answers[name];
      try {
        return Promise.resolve(typeof a === 'function' ? a(args) : (a ?? null));
      } catch (failure) {
        return Promise.reject(failure);
      }
    },
    listen(event, handler) {
      const l = { event, handler, active: true };
      listeners.push(l);
      return Promise.resolve(() => {
        l.active = false;
      });
    },
  };
  const emit = (event, payload) =>
    act(async () => {
      listeners.filter((l) => l.active && l.event === event).forEach((l) => l.handler({ payload }));
    });
  return { calls, listeners, emit, names: () => calls.map((c) => c[0]) };
}

const NOT_CONFIGURED = { installed: true, configured: false, version: null, plugin_name: 'quillmar-lark' };

afterEach(() => {
  cleanup();
  delete window.__QH_IPC__;
});

async function mount(answers) {
  const bridge = installBridge({ check_feishu_plugin: NOT_CONFIGURED, ...answers });
  const view = render(<Channels />);
  await screen.findByRole('heading', { name: '消息渠道' });
  return { ...bridge, ...view };
}

const listNames = () =>
  Array.from(document.querySelectorAll('button[data-channel]')).map((b) => b.innerText ?? b.textContent);

describe('Channels page', () => {
  it('lists the four channels in the back end order and selects the first enabled entry', async () => {
    const list = nineEntries({ wecom: entry('wecom', 'wecom', true, { bot: { botId: 'b1' } }) });
    await mount({ get_channels_config: list });
    const ids = Array.from(document.querySelectorAll('button[data-channel]')).map((b) => b.dataset.channel);
    expect(ids).toEqual(['quillmar-lark', 'qqbot', 'wecom', 'ddingtalk']);
    expect(listNames().map((t) => t.slice(0, 2))).toEqual(['飞书', 'QQ', '企业', '钉钉']);
    expect(screen.getByText('配置 企业微信')).toBeTruthy();
    expect(screen.getByPlaceholderText('企业微信机器人 ID').value).toBe('b1');
  });

  it.each([
    ['nothing is enabled', nineEntries()],
    ['the first enabled entry has no definition', nineEntries({ telegram: entry('telegram', 'telegram', true, { botToken: 'x' }), qqbot: entry('qqbot', 'qqbot', true) })],
  ])('shows the hint when %s', async (_, list) => {
    await mount({ get_channels_config: list });
    expect(screen.getByText('选择左侧渠道进行配置')).toBeTruthy();
  });

  it('saves untouched settings with their stored types and opens the restart prompt', async () => {
    const stored = { appId: '1', clientSecret: 's', retries: 3, allowFrom: ['a'], legacy: 'true', 'x.y': 1 };
    const { calls } = await mount({ get_channels_config: nineEntries({ qqbot: entry('qqbot', 'qqbot', true, stored) }), save_channel_config: 'qqbot 配置已保存' });
    fireEvent.change(screen.getByPlaceholderText('QQ 机器人的 App ID'), { target: { value: '2' } });
    fireEvent.click(screen.getByText('保存配置'));
    await screen.findByText('渠道配置已保存');
    expect(calls.find((c) => c[0] === 'save_channel_config')[1]).toEqual({
      channel: { id: 'qqbot', channel_type: 'qqbot', enabled: true, config: { ...stored, appId: '2' } },
    });
    expect(screen.getByPlaceholderText('QQ 机器人的 App ID').value).toBe('2');
  });

  it('a failed save shows the alert and keeps the typed values', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount({
      get_channels_config: nineEntries({ ddingtalk: entry('ddingtalk', 'ddingtalk', true) }),
      save_channel_config: () => {
        throw '写入配置文件失败: 磁盘已满';
      },
    });
    fireEvent.change(screen.getByPlaceholderText('钉钉应用 Client ID'), { target: { value: 'c1' } });
    fireEvent.click(screen.getByText('保存配置'));
    await waitFor(() => expect(alert).toHaveBeenCalledWith('保存失败: 写入配置文件失败: 磁盘已满'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByPlaceholderText('钉钉应用 Client ID').value).toBe('c1');
  });

  it('a failed restart keeps the prompt open with the error; a working one closes it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    let fail = true;
    await mount({
      get_channels_config: nineEntries({ ddingtalk: entry('ddingtalk', 'ddingtalk', true) }),
      restart_service: () => {
        if (fail) throw '服务启动超时（15秒），请检查 quillmar 日志';
        return '服务已启动，PID: 42';
      },
    });
    fireEvent.click(screen.getByText('保存配置'));
    const dialog = await screen.findByRole('dialog', { name: '渠道配置已保存' });
    fireEvent.click(within(dialog).getByText('立即重启'));
    await within(dialog).findByText('服务启动超时（15秒），请检查 quillmar 日志');
    expect(screen.getByRole('dialog', { name: '渠道配置已保存' })).toBeTruthy();
    expect(within(dialog).getByText('立即重启').closest('button').disabled).toBe(false);

    fail = false;
    fireEvent.click(within(dialog).getByText('立即重启'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('shows a test result with the line breaks of its error', async () => {
    await mount({
      get_channels_config: nineEntries({ qqbot: entry('qqbot', 'qqbot', true) }),
      test_channel: { success: false, channel: 'qqbot', message: 'qqbot 未配置', error: '第一行\n第二行' },
    });
    fireEvent.click(screen.getByText('快速测试'));
    const error = await screen.findByText((_, el) => el?.textContent === '第一行\n第二行');
    expect(error.className).toContain('whitespace-pre-wrap');
    expect(screen.getByText('测试失败')).toBeTruthy();
  });
});

describe('Feishu panel', () => {
  const feishuSelected = (status = NOT_CONFIGURED) => ({
    get_channels_config: nineEntries({ 'quillmar-lark': entry('quillmar-lark', 'feishu', true) }),
    check_feishu_plugin: status,
  });

  it('subscribes to both events once for the page, and ends both at unmount', async () => {
    const { listeners, unmount } = await mount(feishuSelected());
    fireEvent.click(document.querySelector('button[data-channel="qqbot"]'));
    fireEvent.click(document.querySelector('button[data-channel="quillmar-lark"]'));
    expect(listeners.map((l) => l.event)).toEqual(['feishu-install-log', 'feishu-install-exit']);
    unmount();
    expect(listeners.every((l) => !l.active)).toBe(true);
  });

  it('start, a coloured link in the output -> the QR code; a successful end -> ready and the prompt', async () => {
    let configured = false;
    const { emit, names } = await mount({
      ...feishuSelected(),
      check_feishu_plugin: () => ({ ...NOT_CONFIGURED, configured }),
    });
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    await screen.findByText('正在初始化...');
    await emit('feishu-install-log', 'Fetching https://open.feishu.cn/ignored');
    await emit('feishu-install-log', `扫码: \x1b[36m${FEISHU_LINK}\x1b[0m\n`);
    const img = await screen.findByAltText('飞书扫码');
    expect(img.src.startsWith('data:image/png;base64,')).toBe(true);
    expect(screen.getByText('请使用飞书APP扫码')).toBeTruthy();

    configured = true;
    await emit('feishu-install-exit', '安装完成');
    expect(screen.getByText('飞书配置已就绪')).toBeTruthy();
    await screen.findByRole('dialog', { name: '飞书配置已完成' });
    await waitFor(() => expect(names().filter((n) => n === 'check_feishu_plugin').length).toBe(3));
    expect(screen.getByText('飞书配置已就绪')).toBeTruthy();
  });

  it('abort returns to the start view; a failed start leaves the running view without a message', async () => {
    const { names } = await mount({
      ...feishuSelected(),
      start_feishu_interactive_install: null,
    });
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    fireEvent.click(await screen.findByText('中止配置'));
    await screen.findByText('启动飞书自动配置');
    expect(names()).toContain('stop_feishu_install');

    window.__QH_IPC__.invoke = (name) =>
      name === 'start_feishu_interactive_install' ? Promise.reject('安装进程已在运行中') : Promise.resolve(null);
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    await screen.findByText('启动飞书自动配置');
    expect(screen.queryByText('安装进程已在运行中')).toBeNull();
  });

  it('reconfigure clears the Feishu entry, reloads, then starts', async () => {
    const { names } = await mount(feishuSelected({ ...NOT_CONFIGURED, configured: true }));
    fireEvent.click(screen.getByText('重新运行配置向导'));
    const dialog = await screen.findByRole('dialog', { name: '重新配置飞书' });
    const before = names().length;
    fireEvent.click(within(dialog).getByText('确定'));
    await waitFor(() => expect(names().slice(before)).toEqual([
      'clear_channel_config', 'get_channels_config', 'check_feishu_plugin', 'start_feishu_interactive_install',
    ]));
  });
});
