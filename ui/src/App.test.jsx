import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import App from './App.jsx';
import { logStore } from './lib/logger.js';
import { READY_ENV, deferred, installBridge, removeBridge } from './test/fakeBridge.js';

// The pages are their own modules' business: stand-ins show which one is mounted and with what.
function standIn(name) {
  return { default: (props) => <p data-stand-in={name}>{Object.keys(props).sort().join(',')}</p> };
}
vi.mock('./pages/Dashboard.jsx', () => standIn('dashboard'));
vi.mock('./pages/AIConfig.jsx', () => standIn('ai'));
vi.mock('./pages/Channels.jsx', () => standIn('channels'));
vi.mock('./pages/Advanced.jsx', () => standIn('advanced'));
vi.mock('./pages/Settings.jsx', () => standIn('settings'));
vi.mock('./pages/Help.jsx', () => standIn('help'));
vi.mock('./pages/Setup.jsx', () => ({
  default: ({ onComplete }) => (
    <button type="button" onClick={onComplete}>
      setup-wizard
    </button>
  ),
}));

const STOPPED = { running: false, pid: null, port: 18789, uptime_seconds: null, memory_mb: null, cpu_percent: null };
const RUNNING = { running: true, pid: 42, port: 18789, uptime_seconds: 120, memory_mb: 80.5, cpu_percent: null };

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function messages() {
  return logStore.getAll().map((e) => e.message);
}

MotionGlobalConfig.skipAnimations = true;

beforeEach(() => {
  vi.useFakeTimers();
  logStore.clear();
});

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

describe('view choice', () => {
  it('shows the splash until the first check answers, then the main layout with the overview', async () => {
    const env = deferred();
    installBridge({ check_environment: () => env.promise, get_service_status: { ok: STOPPED } });
    render(<App />);
    await flush();
    expect(screen.getByText('正在启动...')).toBeTruthy();
    expect(screen.getByAltText('Logo').getAttribute('src')).toBe('/logo.png');
    await act(async () => env.resolve(READY_ENV));
    expect(screen.queryByText('正在启动...')).toBeNull();
    expect(screen.getByRole('heading', { name: '概览' })).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(
      expect.arrayContaining(['概览', 'AI 配置', '消息渠道', '高级', '设置', '使用帮助']),
    );
  });

  it('shows the wizard while not ready, and the main layout after a ready re-check', async () => {
    let env = { ...READY_ENV, ready: false };
    const bridge = installBridge({ check_environment: () => Promise.resolve(env) });
    render(<App />);
    await flush();
    expect(screen.getByText('setup-wizard')).toBeTruthy();
    expect(screen.queryByText('概览')).toBeNull();
    env = READY_ENV;
    fireEvent.click(screen.getByText('setup-wizard'));
    await flush();
    expect(bridge.count('check_environment')).toBe(2);
    expect(messages()).toContain('安装向导完成');
    expect(screen.getByRole('heading', { name: '概览' })).toBeTruthy();
  });

  it('shows the main layout when the check fails', async () => {
    installBridge({ check_environment: { fail: '检查失败' } });
    render(<App />);
    await flush();
    expect(screen.getByRole('heading', { name: '概览' })).toBeTruthy();
    expect(messages()).toContain('环境检查失败');
  });
});

describe('timers', { timeout: 20000 }, () => {
  it('poll the status at once and every 3 s, check the tool at 2 s and the program at 4 s and every 30 min', async () => {
    const bridge = installBridge({ check_environment: { ok: READY_ENV }, get_service_status: { ok: STOPPED } });
    const t0 = Date.now();
    render(<App />);
    await flush();
    expect(bridge.names()).toEqual(['check_environment', 'get_service_status', 'app:version']);
    await flush(2000);
    expect(bridge.count('check_quillmar_update')).toBe(1);
    await flush(1000);
    expect(bridge.count('get_service_status')).toBe(2);
    await flush(1000);
    expect(bridge.count('updater:check')).toBe(1);
    await flush(30 * 60 * 1000 - 4000);
    const at = (name) => bridge.calls.filter((c) => c.name === name).map((c) => c.at - t0);
    expect(at('check_quillmar_update')).toEqual([2000]);
    expect(at('updater:check')).toEqual([4000, 1800000]);
    expect(at('get_service_status')).toEqual(Array.from({ length: 601 }, (_, i) => i * 3000));
    expect(bridge.count('check_environment')).toBe(1);
  });

  it('start once under the development double mount, with one mount line', async () => {
    const bridge = installBridge({ check_environment: { ok: READY_ENV }, get_service_status: { ok: STOPPED } });
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await flush();
    expect(bridge.count('get_service_status')).toBe(1);
    await flush(3000);
    expect(messages().filter((m) => m === '🪲 App 组件已挂载')).toHaveLength(1);
    expect(bridge.count('check_environment')).toBe(1);
    expect(bridge.count('get_service_status')).toBe(2);
  });

  it('call nothing outside the program', async () => {
    render(<App />);
    await flush(3600 * 1000);
    expect(screen.getByRole('heading', { name: '概览' })).toBeTruthy();
    expect(messages()).toEqual(['🪲 App 组件已挂载', '当前不在桌面应用环境中，跳过环境检查']);
  });
});

describe('page area', () => {
  it('creates a page afresh on a switch and keeps it when its own entry is clicked', async () => {
    installBridge({ check_environment: { ok: READY_ENV }, get_service_status: { ok: STOPPED } });
    render(<App />);
    await flush();
    const area = () => document.querySelector('[data-page-area]');
    const first = area();
    fireEvent.click(screen.getByRole('button', { name: '概览' }));
    await flush();
    expect(area()).toBe(first);
    fireEvent.click(screen.getByRole('button', { name: '使用帮助' }));
    await flush();
    expect(area().dataset.pageArea).toBe('help');
    expect(area()).not.toBe(first);
    expect(
      logStore
        .getAll()
        .filter((e) => e.message === '👆 用户操作: 页面切换')
        .map((e) => e.args[0]),
    ).toEqual([
      { from: 'dashboard', to: 'dashboard' },
      { from: 'dashboard', to: 'help' },
    ]);
  });

  it('hands each page what it needs, under its header title', async () => {
    installBridge({ check_environment: { ok: READY_ENV }, get_service_status: { ok: STOPPED } });
    render(<App />);
    await flush();
    const seen = [];
    for (const [label, title] of [
      ['概览', '概览'],
      ['AI 配置', 'AI 模型配置'],
      ['消息渠道', '消息渠道'],
      ['高级', '高级'],
      ['设置', '设置'],
      ['使用帮助', '使用帮助'],
    ]) {
      fireEvent.click(screen.getByRole('button', { name: label }));
      await flush();
      const page = document.querySelector('[data-stand-in]');
      seen.push([
        page.dataset.standIn,
        page.textContent,
        screen.getByRole('heading', { level: 1 }).textContent === title,
      ]);
    }
    expect(seen).toEqual([
      ['dashboard', 'onNavigate', true],
      ['ai', '', true],
      ['channels', '', true],
      ['advanced', '', true],
      ['settings', 'checkAppUpdate,onEnvironmentChange', true],
      ['help', '', true],
    ]);
  });

  it('header actions refresh the status; a failure is logged, shown in a toast, and the buttons come back', async () => {
    let status = STOPPED;
    const start = deferred();
    const bridge = installBridge({
      check_environment: { ok: READY_ENV },
      get_service_status: () => Promise.resolve(status),
      start_service: () => start.promise,
      stop_service: { fail: '停止失败了' },
    });
    render(<App />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '高级' }));
    await flush();
    expect(screen.getByText('已停止')).toBeTruthy();
    fireEvent.click(screen.getByTitle('启动服务'));
    await flush();
    expect(screen.getByTitle('启动服务').getAttribute('aria-disabled')).toBe('true');
    status = RUNNING;
    const before = bridge.count('get_service_status');
    await act(async () => start.resolve('服务已启动'));
    expect(bridge.count('get_service_status')).toBe(before + 1);
    expect(screen.getByText('运行中')).toBeTruthy();
    expect(screen.getByTitle('停止服务').getAttribute('aria-disabled')).toBeNull();
    fireEvent.click(screen.getByTitle('停止服务'));
    await flush();
    expect(messages()).toContain('停止服务失败');
    expect(screen.getByTitle('停止服务').getAttribute('aria-disabled')).toBeNull();
    const toast = screen.getByRole('status');
    expect(toast.dataset.toast).toBe('error');
    expect(toast.textContent).toBe('停止服务失败停止失败了');
  });

  it('keeps the focus on the pressed header button, then on the one that takes its place', async () => {
    let status = STOPPED;
    let action = null;
    const held = () => {
      action = deferred();
      return action.promise;
    };
    installBridge({
      check_environment: { ok: READY_ENV },
      get_service_status: () => Promise.resolve(status),
      start_service: held,
      stop_service: held,
      restart_service: held,
    });
    render(<App />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '高级' }));
    await flush();
    const press = async (title) => {
      const button = screen.getByTitle(title);
      button.focus();
      fireEvent.click(button);
      await flush();
      expect(document.activeElement).toBe(button); // busy, it keeps the focus
    };
    const steps = [
      ['启动服务', RUNNING, '停止服务'],
      ['重启服务', RUNNING, '重启服务'],
      ['停止服务', STOPPED, '启动服务'],
    ];
    for (const [pressed, after, focused] of steps) {
      await press(pressed);
      if (pressed === '重启服务') {
        // The poll sees the gateway down mid-restart: the restart button goes, the focus waits on the first one.
        status = STOPPED;
        await flush(3000);
        expect(screen.queryByTitle('重启服务')).toBeNull();
        expect(document.activeElement).toBe(screen.getByTitle('启动服务'));
      }
      status = after;
      await act(async () => action.resolve('ok'));
      await flush();
      expect(document.activeElement).toBe(screen.getByTitle(focused));
      expect(document.activeElement.getAttribute('aria-disabled')).toBeNull();
    }
  });
});

describe('program update banner', () => {
  function updaterBridge(install) {
    return installBridge({
      check_environment: { ok: READY_ENV },
      'updater:check': { ok: { version: '2.7.0', currentVersion: '2.6.1' } },
      'updater:download_and_install': install,
    });
  }

  it('shows the download progress, then installs and restarts', async () => {
    const done = deferred();
    let report;
    const bridge = updaterBridge((args, handlers) => {
      report = (payload) => act(async () => handlers.get(args.progressEvent)({ payload }));
      return done.promise;
    });
    render(<App />);
    await flush(4000);
    expect(screen.getByText('发现小珀虫助手新版本 2.7.0')).toBeTruthy();
    expect(screen.getByText('当前版本: 2.6.1')).toBeTruthy();
    fireEvent.click(screen.getByText('立即更新'));
    await flush();
    await report({ event: 'Started', data: { contentLength: 10485760 } });
    await report({ event: 'Progress', data: { chunkLength: 5242880 } });
    expect(screen.getAllByText('正在下载 5.0 / 10.0 MB')).toHaveLength(2);
    expect(screen.getByLabelText('关闭').disabled).toBe(true);
    await report({ event: 'Finished' });
    expect(screen.getAllByText('正在安装...').length).toBeGreaterThan(0);
    await act(async () => done.resolve(null));
    expect(screen.getAllByText('安装完成，即将重启...').length).toBeGreaterThan(0);
    expect(bridge.count('process:restart')).toBe(1);
  });

  it("a failed install gives the button back and shows the back end's text until the next try or the close", async () => {
    let attempt = null;
    updaterBridge(() => {
      attempt = deferred();
      return attempt.promise;
    });
    render(<App />);
    await flush(4000);
    fireEvent.click(screen.getByText('立即更新'));
    await flush();
    await act(async () => attempt.reject('签名的密钥 ID 与公钥不符'));
    expect(screen.getByText('立即更新').closest('button').disabled).toBe(false);
    expect(screen.getByRole('alert').textContent).toBe('更新安装失败: 签名的密钥 ID 与公钥不符');
    expect(screen.queryByText('当前版本: 2.6.1')).toBeNull();
    expect(messages()).toContain('更新安装失败');
    // The next try takes the text away while it runs; its own failure shows its own text.
    fireEvent.click(screen.getByText('立即更新'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getAllByText('正在下载...').length).toBeGreaterThan(0);
    await act(async () => attempt.reject('下载更新失败: 连接超时'));
    expect(screen.getByRole('alert').textContent).toBe('更新安装失败: 下载更新失败: 连接超时');
    fireEvent.click(screen.getByLabelText('关闭'));
    await flush(1000);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('is dropped by its close button', async () => {
    updaterBridge(() => Promise.resolve(null));
    render(<App />);
    await flush(4000);
    fireEvent.click(screen.getByLabelText('关闭'));
    await flush(1000);
    expect(screen.queryByText('发现小珀虫助手新版本 2.7.0')).toBeNull();
  });
});

describe('tool update banner', () => {
  const available = { update_available: true, current_version: '1.0.0', latest_version: '1.1.0', error: null };

  it('stays closed for the answer the back end gives', async () => {
    installBridge({
      check_environment: { ok: READY_ENV },
      check_quillmar_update: {
        ok: { update_available: false, current_version: null, latest_version: null, error: null },
      },
    });
    render(<App />);
    await flush(2500);
    expect(messages()).toContain('更新检查结果');
    expect(screen.queryByText(/发现新版本 Quillmar/)).toBeNull();
  });

  it('updates, re-checks the environment and closes 3 s later', async () => {
    const bridge = installBridge({
      check_environment: { ok: READY_ENV },
      check_quillmar_update: { ok: available },
      update_quillmar: { ok: { success: true, message: 'Quillmar 已更新至最新版本', error: null } },
    });
    render(<App />);
    await flush(2000);
    expect(screen.getByText('发现新版本 Quillmar 1.1.0')).toBeTruthy();
    expect(screen.getByText('当前版本: 1.0.0')).toBeTruthy();
    fireEvent.click(screen.getByText('立即更新'));
    await flush();
    expect(screen.getByText('Quillmar 已更新至最新版本')).toBeTruthy();
    expect(screen.queryByText('立即更新')).toBeNull();
    expect(bridge.count('check_environment')).toBe(2);
    await flush(2900);
    expect(screen.getByText('Quillmar 已更新至最新版本')).toBeTruthy();
    await flush(1000);
    expect(screen.queryByText('Quillmar 已更新至最新版本')).toBeNull();
  });

  it('shows the failure text without an update button', async () => {
    installBridge({
      check_environment: { ok: READY_ENV },
      check_quillmar_update: { ok: available },
      update_quillmar: { fail: '更新失败: npm ERR' },
    });
    render(<App />);
    await flush(2000);
    fireEvent.click(screen.getByText('立即更新'));
    await flush(5000);
    expect(screen.getByText('更新过程中发生错误')).toBeTruthy();
    expect(screen.queryByText('立即更新')).toBeNull();
  });
});
