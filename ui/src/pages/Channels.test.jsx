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
  await waitFor(() => expect(document.querySelector('h2, [data-load-error]')).not.toBeNull());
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
    [
      'the first enabled entry has no definition',
      nineEntries({
        telegram: entry('telegram', 'telegram', true, { botToken: 'x' }),
        qqbot: entry('qqbot', 'qqbot', true),
      }),
    ],
  ])('shows the hint when %s', async (_, list) => {
    await mount({ get_channels_config: list });
    expect(screen.getByText('选择左侧渠道进行配置')).toBeTruthy();
  });

  it('saves untouched settings with their stored types and opens the restart prompt', async () => {
    const stored = { appId: '1', clientSecret: 's', retries: 3, allowFrom: ['a'], legacy: 'true', 'x.y': 1 };
    const { calls } = await mount({
      get_channels_config: nineEntries({ qqbot: entry('qqbot', 'qqbot', true, stored) }),
      save_channel_config: 'qqbot 配置已保存',
    });
    fireEvent.change(screen.getByPlaceholderText('QQ 机器人的 App ID'), { target: { value: '2' } });
    fireEvent.click(screen.getByText('保存配置'));
    await screen.findByText('渠道配置已保存');
    expect(calls.find((c) => c[0] === 'save_channel_config')[1]).toEqual({
      channel: { id: 'qqbot', channel_type: 'qqbot', enabled: true, config: { ...stored, appId: '2' } },
    });
    expect(screen.getByPlaceholderText('QQ 机器人的 App ID').value).toBe('2');
  });

  it('a failed save shows its error in the page, no alert, and keeps the typed values', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount({
      get_channels_config: nineEntries({ ddingtalk: entry('ddingtalk', 'ddingtalk', true) }),
      save_channel_config: () => {
        throw '写入配置文件失败: 磁盘已满';
      },
    });
    fireEvent.change(screen.getByPlaceholderText('钉钉应用 Client ID'), { target: { value: 'c1' } });
    fireEvent.change(screen.getByPlaceholderText('钉钉应用 Client Secret'), { target: { value: 's1' } });
    fireEvent.click(screen.getByText('保存配置'));
    const box = await waitFor(() => {
      const el = document.querySelector('[data-channel-result="failure"]');
      expect(el).not.toBeNull();
      return el;
    });
    expect(box.textContent).toBe('保存失败写入配置文件失败: 磁盘已满');
    expect(alert).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByPlaceholderText('钉钉应用 Client ID').value).toBe('c1');
  });

  it.each([
    ['QQ', 'qqbot', {}, ['App ID', 'App Secret']],
    ['WeCom with only the optional fields', 'wecom', { 欢迎语: '你好' }, ['Bot ID', 'Secret']],
    [
      'DingTalk with a blank id',
      'ddingtalk',
      { '钉钉应用 Client ID': '   ', '钉钉应用 Client Secret': 's' },
      ['Client ID'],
    ],
  ])('%s: an empty required field saves nothing and the form names it', async (_, id, typed, missing) => {
    const { names } = await mount({ get_channels_config: nineEntries({ [id]: entry(id, id, true) }) });
    for (const [placeholderOrLabel, value] of Object.entries(typed)) {
      const input = screen.queryByPlaceholderText(placeholderOrLabel) ?? screen.getByLabelText(placeholderOrLabel);
      fireEvent.change(input, { target: { value } });
    }
    fireEvent.click(screen.getByText('保存配置'));
    const hints = Array.from(document.querySelectorAll('[data-missing-field]')).map((e) => e.textContent);
    expect(hints).toEqual(missing.map((label) => `请填写 ${label}`));
    expect(document.querySelector('[data-channel-result]').textContent).toBe(
      `保存失败请填写必填项: ${missing.join('、')}`,
    );
    expect(document.activeElement.getAttribute('aria-invalid')).toBe('true');
    await act(async () => {});
    expect(names()).not.toContain('save_channel_config');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('marks a field ✓ by the same trimmed rule as the refusal', async () => {
    await mount({ get_channels_config: nineEntries({ wecom: entry('wecom', 'wecom', true) }) });
    const marked = () =>
      Array.from(document.querySelectorAll('[data-filled-mark]')).map((m) => m.closest('label').htmlFor);
    for (const [typed, mark] of [
      ['   ', false],
      ['\t', false],
      [' b1 ', true],
      ['', false],
    ]) {
      fireEvent.change(screen.getByPlaceholderText('企业微信机器人 ID'), { target: { value: typed } });
      expect(marked().includes('field-bot.botId')).toBe(mark);
    }
    fireEvent.change(screen.getByPlaceholderText('企业微信机器人 ID'), { target: { value: '  ' } });
    fireEvent.click(screen.getByText('保存配置'));
    expect(document.querySelector('[data-missing-field="bot.botId"]').textContent).toBe('请填写 Bot ID');
    expect(marked()).not.toContain('field-bot.botId');
  });

  it('gives the focus back to 保存配置 after the restart prompt, though the save dropped it', async () => {
    const { calls } = await mount({
      get_channels_config: nineEntries({ qqbot: entry('qqbot', 'qqbot', true, { appId: '1', clientSecret: 's' }) }),
      // What WebKit does to a focused button while it is disabled.
      save_channel_config: () => {
        document.activeElement.blur();
        return '已保存';
      },
    });
    const save = screen.getByText('保存配置').closest('button');
    save.focus();
    fireEvent.click(save);
    const dialog = await screen.findByRole('dialog', { name: '渠道配置已保存' });
    expect(calls.some((c) => c[0] === 'save_channel_config')).toBe(true);
    fireEvent.click(within(dialog).getByText('稍后手动重启'));
    await waitFor(() => expect(document.activeElement).toBe(save));
  });

  it('a draft reopened after visiting another channel saves the stored settings with their types', async () => {
    const stored = { appId: '1', clientSecret: 's', retries: 3, allowFrom: ['a'], markdown: true };
    const { calls } = await mount({
      get_channels_config: nineEntries({
        qqbot: entry('qqbot', 'qqbot', true, stored),
        wecom: entry('wecom', 'wecom', true, { bot: { botId: 'w', port: 8080 } }),
      }),
      save_channel_config: '已保存',
    });
    fireEvent.click(document.querySelector('button[data-channel="qqbot"]'));
    fireEvent.change(screen.getByPlaceholderText('QQ 机器人的 App ID'), { target: { value: '2' } });
    fireEvent.click(document.querySelector('button[data-channel="wecom"]'));
    fireEvent.click(document.querySelector('button[data-channel="qqbot"]'));
    fireEvent.click(screen.getByText('保存配置'));
    await screen.findByRole('dialog', { name: '渠道配置已保存' });
    const saved = calls.find((c) => c[0] === 'save_channel_config')[1].channel.config;
    expect(saved).toEqual({ ...stored, appId: '2' });
  });

  it('a hint goes once its field is filled, and the complete form saves', async () => {
    const { names } = await mount({ get_channels_config: nineEntries({ qqbot: entry('qqbot', 'qqbot', true) }) });
    fireEvent.click(screen.getByText('保存配置'));
    fireEvent.change(screen.getByPlaceholderText('QQ 机器人的 App ID'), { target: { value: '1' } });
    expect(Array.from(document.querySelectorAll('[data-missing-field]')).map((e) => e.dataset.missingField)).toEqual([
      'clientSecret',
    ]);
    fireEvent.change(screen.getByPlaceholderText('QQ 机器人的 App Secret'), { target: { value: 's' } });
    fireEvent.click(screen.getByText('保存配置'));
    await screen.findByRole('dialog', { name: '渠道配置已保存' });
    expect(names()).toContain('save_channel_config');
    expect(document.querySelector('[data-channel-result]')).toBeNull();
  });

  it("keeps each channel's unsaved edits while the page is open; a save or a clear ends them", async () => {
    const stored = nineEntries({ qqbot: entry('qqbot', 'qqbot', true, { appId: '1', clientSecret: 's' }) });
    let list = stored;
    const { calls } = await mount({
      get_channels_config: () => list,
      save_channel_config: (args) => {
        list = list.map((e) => (e.id === args.channel.id ? { ...args.channel, enabled: true } : e));
        return '已保存';
      },
    });
    const qqId = () => screen.getByPlaceholderText('QQ 机器人的 App ID');
    fireEvent.change(qqId(), { target: { value: '2' } });
    fireEvent.click(document.querySelector('button[data-channel="wecom"]'));
    fireEvent.change(screen.getByPlaceholderText('企业微信机器人 ID'), { target: { value: 'bot-1' } });
    fireEvent.click(document.querySelector('button[data-channel="ddingtalk"]'));
    expect(screen.getByPlaceholderText('钉钉应用 Client ID').value).toBe('');
    fireEvent.click(document.querySelector('button[data-channel="qqbot"]'));
    expect(qqId().value).toBe('2');
    fireEvent.click(document.querySelector('button[data-channel="wecom"]'));
    expect(screen.getByPlaceholderText('企业微信机器人 ID').value).toBe('bot-1');

    // The QQ draft saves with the settings it was loaded from; the WeCom draft is not sent.
    fireEvent.click(document.querySelector('button[data-channel="qqbot"]'));
    fireEvent.click(screen.getByText('保存配置'));
    await screen.findByRole('dialog', { name: '渠道配置已保存' });
    const saves = calls.filter((c) => c[0] === 'save_channel_config').map((c) => c[1].channel);
    expect(saves).toEqual([
      { id: 'qqbot', channel_type: 'qqbot', enabled: true, config: { appId: '2', clientSecret: 's' } },
    ]);
    fireEvent.click(screen.getByText('稍后手动重启'));

    // After the save QQ opens from its stored settings again; the clear of WeCom drops its draft.
    list = list.map((e) => (e.id === 'qqbot' ? { ...e, config: { appId: '3', clientSecret: 's' } } : e));
    await act(async () => {
      fireEvent.click(document.querySelector('button[data-channel="wecom"]'));
    });
    fireEvent.click(screen.getByText('清空配置'));
    fireEvent.click(within(await screen.findByRole('dialog', { name: '确定清空？' })).getByText('确定'));
    await screen.findByRole('dialog', { name: '渠道配置已清空' });
    fireEvent.click(screen.getByText('稍后手动重启'));
    fireEvent.click(document.querySelector('button[data-channel="qqbot"]'));
    expect(qqId().value).toBe('3');
    fireEvent.click(document.querySelector('button[data-channel="wecom"]'));
    expect(screen.getByPlaceholderText('企业微信机器人 ID').value).toBe('');
  });

  it.each([
    ['a clear', () => '已清空', 'success', '清空成功企业微信 配置已清空'],
    [
      'a failed clear',
      () => {
        throw '删除失败: 只读文件系统';
      },
      'failure',
      '清空失败删除失败: 只读文件系统',
    ],
  ])('the result box after %s is headed by the clear', async (_, answer, tone, textContent) => {
    await mount({
      get_channels_config: nineEntries({ wecom: entry('wecom', 'wecom', true) }),
      clear_channel_config: answer,
    });
    fireEvent.click(screen.getByText('清空配置'));
    fireEvent.click(within(await screen.findByRole('dialog', { name: '确定清空？' })).getByText('确定'));
    const box = await waitFor(() => {
      const el = document.querySelector(`[data-channel-result="${tone}"]`);
      expect(el).not.toBeNull();
      return el;
    });
    expect(box.textContent).toBe(textContent);
    expect(box.textContent).not.toContain('测试');
  });

  it('an unreadable configuration shows the error box with its text; 重试 loads the list', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const broken = '解析配置文件失败: expected `,` or `}` at line 3 column 5';
    let fail = true;
    await mount({
      get_channels_config: () => {
        if (fail) throw broken;
        return nineEntries({ qqbot: entry('qqbot', 'qqbot', true, { appId: '1' }) });
      },
    });
    const box = screen.getByRole('alert');
    expect(box.textContent).toContain('加载配置失败');
    expect(box.textContent).toContain(broken);
    expect(screen.queryByText('选择左侧渠道进行配置')).toBeNull();
    expect(document.querySelectorAll('button[data-channel]')).toHaveLength(0);
    fail = false;
    fireEvent.click(within(box).getByText('重试'));
    await screen.findByText('配置 QQ');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByPlaceholderText('QQ 机器人的 App ID').value).toBe('1');
  });

  it('a failed restart keeps the prompt open with the error; a working one closes it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    let fail = true;
    await mount({
      get_channels_config: nineEntries({
        ddingtalk: entry('ddingtalk', 'ddingtalk', true, { clientId: 'c', clientSecret: 's' }),
      }),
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

  it('start, a coloured link in the output -> the QR code; a successful end -> ready and the prompt once confirmed', async () => {
    let answerCheck = null;
    const { emit, names } = await mount({
      ...feishuSelected(),
      check_feishu_plugin: () => (answerCheck ? new Promise((resolve) => answerCheck(resolve)) : NOT_CONFIGURED),
    });
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    await screen.findByText('正在初始化...');
    await emit('feishu-install-log', 'Fetching https://open.feishu.cn/ignored');
    await emit('feishu-install-log', `扫码: \x1b[36m${FEISHU_LINK}\x1b[0m\n`);
    const img = await screen.findByAltText('飞书扫码');
    expect(img.src.startsWith('data:image/png;base64,')).toBe(true);
    expect(screen.getByText('请使用飞书APP扫码')).toBeTruthy();

    // The checks are held: neither ready nor the done prompt before they confirm.
    const pending = [];
    answerCheck = (resolve) => pending.push(resolve);
    await emit('feishu-install-exit', '安装完成');
    expect(document.querySelector('[data-feishu-view]').dataset.feishuView).toBe('confirming');
    expect(screen.queryByText('飞书配置已就绪')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('button[data-channel="quillmar-lark"]').textContent).toContain('未配置');

    await act(async () => pending.shift()({ ...NOT_CONFIGURED, configured: true }));
    await waitFor(() => expect(pending).toHaveLength(1)); // the final check
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => pending.shift()({ ...NOT_CONFIGURED, configured: true }));
    await screen.findByRole('dialog', { name: '飞书配置已完成' });
    expect(screen.getByText('飞书配置已就绪')).toBeTruthy();
    expect(names().filter((n) => n === 'check_feishu_plugin').length).toBe(3);
  });

  it('a successful end the checks never confirm: the start view says it did not complete, no prompt', async () => {
    const { emit, names } = await mount(feishuSelected());
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    await screen.findByText('正在初始化...');
    await emit('feishu-install-exit', '安装完成');
    await waitFor(() => expect(document.querySelector('[data-feishu-view]').dataset.feishuView).toBe('start'), {
      timeout: 10000,
    });
    expect(names().filter((n) => n === 'check_feishu_plugin').length).toBe(12); // the mount's, ten, the final
    const notice = document.querySelector('[data-feishu-notice]').textContent;
    expect(notice).toBe('飞书配置未完成配置工具已退出，但未检测到飞书配置，请重新运行配置向导');
    expect(screen.queryByText('飞书配置已就绪')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  }, 20000);

  it('a refused start and a failed end show their text; an end after an abort does not', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let refuse = true;
    const { emit, names } = await mount({
      ...feishuSelected(),
      start_feishu_interactive_install: () => {
        if (refuse) throw '安装进程已在运行中';
        return null;
      },
    });
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    await screen.findByText('安装进程已在运行中');
    expect(document.querySelector('[data-feishu-notice]').textContent).toBe('启动飞书配置失败安装进程已在运行中');
    expect(document.querySelector('[data-feishu-view]').dataset.feishuView).toBe('start');

    refuse = false;
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    await screen.findByText('正在初始化...');
    expect(document.querySelector('[data-feishu-notice]')).toBeNull();
    await emit('feishu-install-exit', '安装进程异常退出');
    expect(document.querySelector('[data-feishu-notice]').textContent).toBe('飞书配置未完成安装进程异常退出');

    fireEvent.click(screen.getByText('启动飞书自动配置'));
    fireEvent.click(await screen.findByText('中止配置'));
    await screen.findByText('启动飞书自动配置');
    expect(names()).toContain('stop_feishu_install');
    await emit('feishu-install-exit', '安装进程异常退出');
    expect(document.querySelector('[data-feishu-view]').dataset.feishuView).toBe('start');
    expect(document.querySelector('[data-feishu-notice]')).toBeNull();
  });

  it('an abort shows the start view at once and runs no confirmation when the tool then ends', async () => {
    const stop = [];
    const { emit, names } = await mount({
      ...feishuSelected(),
      stop_feishu_install: () => new Promise((resolve) => stop.push(resolve)),
    });
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    fireEvent.click(await screen.findByText('中止配置'));
    expect(document.querySelector('[data-feishu-view]').dataset.feishuView).toBe('start');
    const checksBefore = names().filter((n) => n === 'check_feishu_plugin').length;

    // The tool exits 0 once its input closes: still no confirmation, no notice.
    await emit('feishu-install-exit', '安装完成');
    expect(document.querySelector('[data-feishu-view]').dataset.feishuView).toBe('start');
    await act(async () => stop.shift()(null));
    await act(async () => {});
    expect(screen.queryByText('正在确认飞书配置...')).toBeNull();
    expect(document.querySelector('[data-feishu-notice]')).toBeNull();
    expect(names().filter((n) => n === 'check_feishu_plugin').length).toBe(checksBefore + 1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a tool that configured Feishu after an abort still gets its restart prompt', async () => {
    let status = NOT_CONFIGURED;
    const { emit } = await mount({ ...feishuSelected(), check_feishu_plugin: () => status });
    fireEvent.click(screen.getByText('启动飞书自动配置'));
    fireEvent.click(await screen.findByText('中止配置'));
    status = { ...NOT_CONFIGURED, configured: true };
    await emit('feishu-install-exit', '安装完成');
    await screen.findByRole('dialog', { name: '飞书配置已完成' });
    expect(screen.queryByText('正在确认飞书配置...')).toBeNull();
    expect(screen.getByText('飞书配置已就绪')).toBeTruthy();
  });

  it('reconfigure clears the Feishu entry, reloads, then starts', async () => {
    const { names } = await mount(feishuSelected({ ...NOT_CONFIGURED, configured: true }));
    fireEvent.click(screen.getByText('重新运行配置向导'));
    const dialog = await screen.findByRole('dialog', { name: '重新配置飞书' });
    const before = names().length;
    fireEvent.click(within(dialog).getByText('确定'));
    await waitFor(() =>
      expect(names().slice(before)).toEqual([
        'clear_channel_config',
        'get_channels_config',
        'check_feishu_plugin',
        'start_feishu_interactive_install',
      ]),
    );
  });
});
