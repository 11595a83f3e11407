import { MotionGlobalConfig } from 'framer-motion';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import Dashboard from './Dashboard.jsx';
import AppToasts from '../components/AppToasts.jsx';
import { deferred, installBridge, removeBridge } from '../test/fakeBridge.js';

MotionGlobalConfig.skipAnimations = true;

const RUNNING = { running: true, pid: 42, port: 18789, uptime_seconds: 3700, memory_mb: 187.25, cpu_percent: null };
const CONFIGURED = {
  primary_model: 'deepseek/deepseek-chat',
  configured_providers: [{ name: 'deepseek' }],
  available_models: [],
};
const CHANNELS = [
  { id: 'feishu', channel_type: 'feishu', enabled: true, config: {} },
  { id: 'qqbot', channel_type: 'qqbot', enabled: false, config: {} },
  { id: 'telegram', channel_type: 'telegram', enabled: true, config: {} },
];

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function text() {
  return document.body.textContent;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

describe('overview cards', () => {
  it('read 检测中... before any answer, then the model even while the status is pending', async () => {
    const status = deferred();
    const ai = deferred();
    installBridge({
      get_service_status: () => status.promise,
      get_ai_config: () => ai.promise,
      get_channels_config: () => new Promise(() => {}),
    });
    render(<Dashboard onNavigate={() => {}} />);
    await flush();
    expect(screen.getAllByText('检测中...')).toHaveLength(3); // status card, model card, channels card
    expect(screen.queryByText('去设置')).toBeNull();
    await act(async () => ai.resolve(CONFIGURED));
    expect(screen.getByText('deepseek-chat')).toBeTruthy();
    expect(screen.getByText('AI 服务已就绪')).toBeTruthy();
  });

  it('keep 检测中... on a card whose own read has not answered, though the status has', async () => {
    const ai = deferred();
    const channels = deferred();
    installBridge({
      get_service_status: { ok: RUNNING },
      get_ai_config: () => ai.promise,
      get_channels_config: () => channels.promise,
    });
    render(<Dashboard onNavigate={() => {}} />);
    await flush();
    expect(text()).toContain('quillmar 运行中');
    expect(screen.getAllByText('检测中...')).toHaveLength(2); // model card, channels card
    expect(text()).not.toContain('未配置');
    expect(text()).not.toContain('未启用任何渠道');
    expect(screen.queryByText('去设置')).toBeNull();

    await act(async () => channels.resolve([]));
    expect(text()).toContain('未启用任何渠道');
    expect(screen.getAllByText('去设置')).toHaveLength(1); // the channels card's only
    expect(screen.getByText('检测中...')).toBeTruthy();
    await act(async () => ai.resolve(CONFIGURED));
    expect(screen.getByText('deepseek-chat')).toBeTruthy();
  });

  it('show the configured model, the enabled channels as chips and the running details', async () => {
    installBridge({
      get_service_status: { ok: RUNNING },
      get_ai_config: { ok: CONFIGURED },
      get_channels_config: { ok: CHANNELS },
    });
    render(<Dashboard onNavigate={() => {}} />);
    await flush();
    expect(text()).toContain('quillmar 运行中');
    expect(text()).toContain('已运行 1 小时 1 分钟');
    expect(text()).toContain('占用内存 187.3 MB');
    expect(text()).toContain('已启用 2 个渠道');
    expect(Array.from(screen.getByTestId('channel-chips').children).map((c) => c.textContent)).toEqual([
      '飞书',
      'telegram',
    ]);
    expect(screen.queryByText('尚未配置 AI 模型')).toBeNull();
  });

  it('warn and send to the AI and channels pages when nothing is configured', async () => {
    const onNavigate = vi.fn();
    installBridge({
      get_service_status: { ok: { ...RUNNING, running: false } },
      get_ai_config: { ok: { primary_model: null, configured_providers: [], available_models: [] } },
      get_channels_config: { ok: [] },
    });
    render(<Dashboard onNavigate={onNavigate} />);
    await flush();
    expect(text()).toContain('尚未配置 AI 模型');
    expect(text()).toContain('未配置');
    expect(text()).toContain('未启用任何渠道');
    expect(text()).toContain('点击右侧按钮启动服务');
    fireEvent.click(screen.getByText('去配置'));
    const [modelSetup, channelSetup] = screen.getAllByText('去设置');
    fireEvent.click(modelSetup);
    fireEvent.click(channelSetup);
    expect(onNavigate.mock.calls.map((c) => c[0])).toEqual(['ai', 'ai', 'channels']);
  });

  it('show an unreadable configuration in an error box with its text, and read again on 重试', async () => {
    const broken = '解析配置文件失败: expected value at line 1 column 1';
    let answers = { get_ai_config: { fail: broken }, get_channels_config: { fail: broken } };
    const bridge = installBridge({
      get_service_status: { ok: RUNNING },
      get_ai_config: () => ('fail' in answers.get_ai_config ? Promise.reject(broken) : Promise.resolve(CONFIGURED)),
      get_channels_config: () =>
        'fail' in answers.get_channels_config ? Promise.reject(broken) : Promise.resolve(CHANNELS),
    });
    render(<Dashboard onNavigate={() => {}} />);
    await flush();
    const box = screen.getByRole('alert');
    expect(box.textContent).toContain('加载配置失败');
    expect(box.textContent.split(broken)).toHaveLength(2); // the same text of both reads, once
    expect(screen.getByText('未知模型')).toBeTruthy();
    expect(screen.queryByText('尚未配置 AI 模型')).toBeNull();
    expect(screen.queryByText('AI 服务已就绪')).toBeNull();
    expect(text()).not.toContain('未启用任何渠道');
    expect(screen.getByText('无法读取渠道')).toBeTruthy();
    expect(screen.queryByText('去设置')).toBeNull();

    answers = { get_ai_config: { ok: true }, get_channels_config: { ok: true } };
    fireEvent.click(screen.getByText('重试'));
    await flush();
    expect(bridge.count('get_ai_config')).toBe(2);
    expect(bridge.count('get_channels_config')).toBe(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(text()).toContain('deepseek-chat');
    expect(text()).toContain('已启用 2 个渠道');
  });

  it('name each read that failed when their texts differ', async () => {
    installBridge({
      get_service_status: { ok: RUNNING },
      get_ai_config: { ok: CONFIGURED },
      get_channels_config: { fail: '读取渠道失败' },
    });
    render(<Dashboard onNavigate={() => {}} />);
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('读取渠道失败');
    expect(screen.getByText('AI 服务已就绪')).toBeTruthy();
  });

  it('call nothing outside the program', async () => {
    render(<Dashboard onNavigate={() => {}} />);
    await flush(10000);
    expect(text()).toContain('quillmar 已停止');
    expect(text()).toContain('未配置');
    expect(text()).toContain('未启用任何渠道');
    expect(screen.getAllByText('去设置')).toHaveLength(2);
    expect(screen.queryByText('打开 Dashboard')).toBeNull();
    expect(screen.queryByText('尚未配置 AI 模型')).toBeNull();
  });
});

describe('status and actions', () => {
  it('poll every 3 s and refresh after an action; a failure shows its error toast and frees the buttons', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installBridge({ get_service_status: { ok: RUNNING }, restart_service: { fail: '重启失败了' } });
    render(
      <>
        <Dashboard onNavigate={() => {}} />
        <AppToasts />
      </>,
    );
    await flush(9000);
    expect(bridge.count('get_service_status')).toBe(4);
    fireEvent.click(screen.getByTitle('重启服务'));
    await flush();
    expect(errors).toHaveBeenCalledWith('重启失败:', '重启失败了');
    expect(screen.getByTitle('重启服务').getAttribute('aria-disabled')).toBeNull();
    const toast = screen.getByRole('status');
    expect(toast.dataset.toast).toBe('error');
    expect(toast.textContent).toBe('重启服务失败重启失败了');
    expect(bridge.count('get_ai_config')).toBe(1);
  });
});

describe('dashboard link', () => {
  it('opens the address with the token through the shell', async () => {
    const bridge = installBridge({
      get_service_status: { ok: RUNNING },
      get_dashboard_url: { ok: 'http://localhost:18789?token=ab' },
    });
    render(<Dashboard onNavigate={() => {}} />);
    await flush();
    fireEvent.click(screen.getByTitle('打开 Web Dashboard'));
    await flush();
    expect(bridge.calls.filter((c) => c.name === 'shell:open').map((c) => c.args)).toEqual([
      { path: 'http://localhost:18789?token=ab' },
    ]);
  });

  it('without its address tries the one without the token, and becomes usable again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const url = deferred();
    const bridge = installBridge({ get_service_status: { ok: RUNNING }, get_dashboard_url: () => url.promise });
    render(<Dashboard onNavigate={() => {}} />);
    await flush();
    fireEvent.click(screen.getByTitle('打开 Web Dashboard'));
    await flush();
    expect(screen.getByTitle('打开 Web Dashboard').disabled).toBe(true);
    await act(async () => url.reject('解析配置文件失败'));
    expect(bridge.calls.filter((c) => c.name === 'shell:open').map((c) => c.args)).toEqual([
      { path: 'http://localhost:18789' },
    ]);
    expect(screen.getByTitle('打开 Web Dashboard').disabled).toBe(false);
  });

  it('an address the system cannot open shows a toast with the token masked and copies the whole address', async () => {
    const token = 'ab12'.repeat(12);
    const full = `http://localhost:18789?token=${token}`;
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    installBridge({
      get_service_status: { ok: RUNNING },
      get_dashboard_url: { ok: full },
      'shell:open': { fail: '无法打开链接: No application is registered as handling this file' },
    });
    render(
      <>
        <Dashboard onNavigate={() => {}} />
        <AppToasts />
      </>,
    );
    await flush();
    fireEvent.click(screen.getByTitle('打开 Web Dashboard'));
    await flush();
    const toast = screen.getByRole('status');
    expect(toast.dataset.toast).toBe('error');
    expect(toast.textContent).toContain('无法打开链接 http://localhost:18789?token=***');
    expect(toast.textContent).toContain('No application is registered');
    expect(document.body.innerHTML).not.toContain(token);
    fireEvent.click(screen.getByRole('button', { name: '复制链接' }));
    await flush();
    expect(writeText).toHaveBeenCalledWith(full);
    expect(screen.getByRole('status').textContent).toBe('链接已复制');
    delete navigator.clipboard;
  });
});
