import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import Setup from './Setup.jsx';

MotionGlobalConfig.skipAnimations = true;

const READY = {
  node_installed: true,
  node_version: 'v22.16.0',
  node_version_ok: true,
  git_installed: true,
  quillmar_installed: true,
  qq_plugin_installed: true,
  wecom_plugin_installed: true,
  ddingtalk_plugin_installed: true,
  quillmar_version: '2026.1.15',
  config_dir_exists: true,
  ready: true,
  os: 'linux',
};
const MISSING_TOOL = { ...READY, quillmar_installed: false, qq_plugin_installed: false, ready: false };

// A bridge stand-in: `check` and `install` are queues of pending answers the test settles.
function installBridge() {
  const calls = [];
  const handlers = new Map();
  const pending = { check_environment: [], install_all_components: [] };
  window.__QH_IPC__ = {
    settings: { npmRegistryMirror: 'https://mirror.test' },
    invoke(name, args) {
      calls.push([name, args]);
      if (name === 'app:version') return Promise.resolve('2.6.1');
      return new Promise((resolve, reject) => pending[name].push({ resolve, reject }));
    },
    listen(event, handler) {
      calls.push(['listen', event]);
      handlers.set(event, handler);
      return Promise.resolve(() => {
        calls.push(['unlisten', event]);
        handlers.delete(event);
      });
    },
  };
  const settle = async (name, how, value) => {
    const call = pending[name].shift();
    expect(call, `a pending ${name}`).toBeTruthy();
    await act(async () => (how === 'ok' ? call.resolve(value) : call.reject(value)));
  };
  const emit = (event, payload) => act(() => handlers.get(event)({ payload }));
  return { calls, handlers, pending, settle, emit };
}

const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
const names = (calls) => calls.map((c) => c[0]);
const rowText = (id) => document.querySelector(`[data-row="${id}"]`).textContent;
const rowTone = (id) => document.querySelector(`[data-row="${id}"]`).dataset.tone;

async function confirm() {
  fireEvent.click(screen.getByText('我已阅读并理解，确认安装'));
  await act(async () => {});
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QH_IPC__;
});

describe('Setup', { timeout: 30000 }, () => {
  it('a ready environment: disclaimer, checking card for at least 400 ms, complete, onComplete 1500 ms after the answer', async () => {
    const bridge = installBridge();
    const onComplete = vi.fn();
    render(<Setup onComplete={onComplete} />);
    expect(screen.getByText('重要提示与免责声明')).toBeTruthy();
    await act(async () => {});
    expect(screen.getByText('Quillmar Helper v2.6.1')).toBeTruthy();
    expect(names(bridge.calls)).not.toContain('check_environment');

    await confirm();
    expect(screen.getByText('正在检测系统环境...')).toBeTruthy();
    await bridge.settle('check_environment', 'ok', READY);
    await advance(300);
    expect(screen.getByText('正在检测系统环境...')).toBeTruthy();
    await advance(150);
    expect(screen.getByText('环境就绪！')).toBeTruthy();
    await advance(1000);
    expect(onComplete).not.toHaveBeenCalled();
    await advance(100);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(names(bridge.calls)).not.toContain('install_all_components');
  });

  it('a missing tool: the run starts by itself after both subscriptions, rows follow the progress, a failure opens the dialog', async () => {
    const bridge = installBridge();
    render(<Setup onComplete={() => {}} />);
    await confirm();
    await bridge.settle('check_environment', 'ok', MISSING_TOOL);
    expect(names(bridge.calls).slice(-3)).toEqual(['listen', 'listen', 'install_all_components']);
    expect(bridge.calls.at(-1)[1]).toEqual({ registry: 'https://mirror.test/' });
    await advance(400);

    expect(rowText('nodejs')).toContain('已就绪');
    expect(rowText('quillmar')).toContain('进行中...');
    expect(rowText('qq-plugin')).toContain('进行中...');
    expect(screen.getByText('正在安装（预估需要 10 分钟）...').closest('button').disabled).toBe(true);
    expect(screen.queryByText('网络加速已开启')).toBeNull();

    await bridge.emit('install-progress', {
      step: 'quillmar',
      progress: 70,
      message: '正在安装 Quillmar...',
      error: null,
    });
    await bridge.emit('install-progress', {
      step: 'nodejs',
      progress: 10,
      message: '正在检查 Node.js 环境...',
      error: null,
    });
    expect([rowText('quillmar'), rowTone('quillmar')]).toEqual(['Quillmar 核心正在安装 Quillmar...', 'running']);
    expect(rowText('nodejs')).toContain('已就绪');
    await bridge.emit('install-progress', { step: 'quillmar', progress: 0, message: 'Quillmar 安装失败', error: 'x' });
    expect(rowTone('quillmar')).toBe('failed');
    await bridge.emit('install-log', '正在安装 Quillmar (1/5)...');

    await bridge.settle('install_all_components', 'fail', 'Quillmar 安装失败，退出码: Some(1)');
    expect(screen.getByText('安装失败')).toBeTruthy();
    expect(screen.getByText('由于网络波动，安装未能完成。是否重新运行安装？')).toBeTruthy();
    expect(screen.getByText('安装失败: Quillmar 安装失败，退出码: Some(1)')).toBeTruthy();
    expect(bridge.handlers.size).toBe(0);
    expect(rowText('quillmar')).toContain('Quillmar 安装失败');

    // Retry: a new run with empty progress entries but the log kept; success, then a ready check.
    fireEvent.click(within(document.querySelector('[data-dialog="install-failed"]')).getByText('重新运行安装'));
    await act(async () => {});
    expect(screen.queryByText('由于网络波动，安装未能完成。是否重新运行安装？')).toBeNull();
    expect(screen.queryByText('安装遇到问题')).toBeNull();
    expect(rowText('quillmar')).toContain('进行中...');
    expect(screen.getByText('(1 lines)')).toBeTruthy();
    await bridge.settle('install_all_components', 'ok', { success: true, message: '沙箱环境准备完毕', error: null });
    expect(screen.getByText('正在检测系统环境...')).toBeTruthy();
    await bridge.settle('check_environment', 'ok', READY);
    await advance(400);
    expect(screen.getByText('环境就绪！')).toBeTruthy();
    expect(names(bridge.calls).filter((n) => n === 'install_all_components')).toHaveLength(2);
    expect(bridge.handlers.size).toBe(0);
  });

  it('a run that succeeds while the next check is still not ready: install view, note, enabled re-check, no new run', async () => {
    const bridge = installBridge();
    render(<Setup />);
    await confirm();
    await bridge.settle('check_environment', 'ok', MISSING_TOOL);
    await bridge.settle('install_all_components', 'ok', { success: true, message: '沙箱环境准备完毕', error: null });
    await bridge.settle('check_environment', 'ok', { ...MISSING_TOOL, quillmar_installed: true });
    await advance(400);
    expect(rowText('quillmar')).toContain('已就绪');
    expect(screen.getByText('网络加速已开启')).toBeTruthy();
    expect(screen.getByText('阿里镜像源 (npmmirror)')).toBeTruthy();
    expect(screen.getByText('重新自检').closest('button').disabled).toBe(false);
    expect(screen.queryByText('安装失败')).toBeNull();
    expect(names(bridge.calls).filter((n) => n === 'install_all_components')).toHaveLength(1);

    // A run answering success false shows its message and opens the dialog; backdrop and 取消 close it.
    fireEvent.click(screen.getByText('重新自检'));
    await bridge.settle('check_environment', 'ok', MISSING_TOOL);
    await bridge.settle('install_all_components', 'ok', { success: false, message: '部分失败', error: null });
    await advance(400);
    expect(screen.getByText('部分失败')).toBeTruthy();
    fireEvent.click(document.querySelector('[data-dialog="install-failed"]'));
    await advance(50);
    expect(document.querySelector('[data-dialog="install-failed"]')).toBeNull();
    expect(screen.getByText('部分失败')).toBeTruthy();
    expect(names(bridge.calls).filter((n) => n === 'install_all_components')).toHaveLength(2);
  });

  it.each([
    ['the first check', async () => {}],
    [
      'the check after a successful run',
      async (bridge) => {
        await bridge.settle('check_environment', 'ok', MISSING_TOOL);
        await bridge.settle('install_all_components', 'ok', {
          success: true,
          message: '沙箱环境准备完毕',
          error: null,
        });
      },
    ],
  ])('a failed call in %s shows the error and an enabled 重新自检', async (_, before) => {
    const bridge = installBridge();
    render(<Setup />);
    await confirm();
    await before(bridge);
    await bridge.settle('check_environment', 'fail', 'bridge gone');
    await advance(400);
    expect(screen.getByText('检查环境失败: bridge gone')).toBeTruthy();
    expect(screen.queryByText('环境就绪！')).toBeNull();
    const recheck = screen.getByText('重新自检').closest('button');
    expect(recheck.disabled).toBe(false);
    fireEvent.click(recheck);
    await bridge.settle('check_environment', 'ok', READY);
    await advance(400);
    expect(screen.getByText('环境就绪！')).toBeTruthy();
    expect(screen.queryByText('检查环境失败: bridge gone')).toBeNull();
  });

  it('after a failed run nothing spins: passed steps done, the stopped one failed, the rest waiting; the panel comes into view', async () => {
    const scrolled = [];
    Element.prototype.scrollIntoView = function scrollIntoView(options) {
      scrolled.push([this, options]);
    };
    try {
      const bridge = installBridge();
      render(<Setup />);
      await confirm();
      await bridge.settle('check_environment', 'ok', { ...MISSING_TOOL, node_version_ok: false });
      await advance(400);
      for (const [step, progress, message] of [
        ['nodejs', 10, '正在检查 Node.js 环境...'],
        ['nodejs', 20, '正在解压 Node.js...'],
        ['nodejs', 30, 'Node.js 安装成功'],
        ['git', 40, '正在检查 Git 环境...'],
        ['git', 60, 'Git 已就绪'],
        ['quillmar', 70, '正在安装 Quillmar...'],
      ]) {
        await bridge.emit('install-progress', { step, progress, message, error: null });
      }
      // Only the step the run is in spins; Node.js is done.
      expect(Array.from(document.querySelectorAll('[data-row]:has(.animate-spin)')).map((r) => r.dataset.row)).toEqual([
        'quillmar',
      ]);
      expect(rowTone('nodejs')).toBe('done');
      await bridge.settle('install_all_components', 'fail', '无法连接 npm 镜像');

      const rows = Object.fromEntries(
        Array.from(document.querySelectorAll('[data-row]')).map((r) => [
          r.dataset.row,
          [r.dataset.tone, r.textContent],
        ]),
      );
      expect(rows).toEqual({
        nodejs: ['done', 'Node.js 运行环境Node.js 安装成功'],
        git: ['ready', 'Git 工具已就绪'],
        quillmar: ['failed', 'Quillmar 核心安装未完成'],
        'qq-plugin': ['waiting', 'QQ 渠道插件等待安装'],
        'wecom-plugin': ['ready', '企业微信渠道插件已就绪'],
        'ddingtalk-plugin': ['ready', '钉钉渠道插件已就绪'],
      });
      expect(document.querySelectorAll('.animate-spin')).toHaveLength(0);
      expect(scrolled).toHaveLength(0); // the dialog still covers the page

      fireEvent.click(within(document.querySelector('[data-dialog="install-failed"]')).getByText('取消'));
      await advance(50);
      expect(scrolled).toHaveLength(1);
      const [target, options] = scrolled[0];
      expect(target.textContent).toContain('安装失败: 无法连接 npm 镜像');
      expect(target.textContent).toContain('重新运行安装');
      expect(target.textContent).toContain('重新自检');
      expect(options.block).toBe('end');

      // The panel's own 重新运行安装 starts a new run, whose rows are live again.
      fireEvent.click(within(target).getByText('重新运行安装'));
      await act(async () => {});
      expect(names(bridge.calls).filter((n) => n === 'install_all_components')).toHaveLength(2);
      expect(rowText('qq-plugin')).toContain('进行中...');
      expect(screen.queryByText('安装遇到问题')).toBeNull();
      // While the retry runs its rows show progress, no marks of the failed run.
      expect(['nodejs', 'quillmar'].map(rowTone)).toEqual(['waiting', 'waiting']);
      await bridge.emit('install-progress', {
        step: 'nodejs',
        progress: 10,
        message: '正在检查 Node.js 环境...',
        error: null,
      });
      expect([rowTone('nodejs'), rowText('nodejs')]).toEqual(['running', 'Node.js 运行环境正在检查 Node.js 环境...']);
      expect(rowText('quillmar')).toBe('Quillmar 核心进行中...');
      expect(document.querySelectorAll('[data-row][data-tone="failed"], [data-row][data-tone="done"]')).toHaveLength(0);
    } finally {
      delete Element.prototype.scrollIntoView;
    }
  });

  it('keeps the 101 newest log lines, numbered from the oldest kept, in rows that stay as the lines move on', async () => {
    const bridge = installBridge();
    render(<Setup />);
    await confirm();
    await bridge.settle('check_environment', 'ok', MISSING_TOOL);
    await advance(400);
    fireEvent.click(screen.getByText('显示运行日志'));
    expect(screen.getByText('等待日志输出...')).toBeTruthy();
    act(() => {
      for (let i = 1; i <= 102; i += 1) bridge.handlers.get('install-log')({ payload: `line ${i}` });
    });
    expect(screen.getByText('(101 lines)')).toBeTruthy();
    const rows = Array.from(document.querySelectorAll('[data-log-panel] > div')).filter((d) => d.textContent);
    expect(rows[0].textContent).toBe('[1]line 2');
    expect(rows.at(-1).textContent).toBe('[101]line 102');
    // One more line: the same rows, each with the next line as a new text node.
    const textNode = (row) => row.lastChild.firstChild;
    const textsBefore = rows.map(textNode);
    act(() => bridge.handlers.get('install-log')({ payload: 'line 103' }));
    const moved = Array.from(document.querySelectorAll('[data-log-panel] > div')).filter((d) => d.textContent);
    expect([moved[0].textContent, moved.at(-1).textContent]).toEqual(['[1]line 3', '[101]line 103']);
    expect(moved.every((row, i) => row === rows[i] && textNode(row) !== textsBefore[i])).toBe(true);
    fireEvent.click(screen.getByText('隐藏运行日志'));
    await advance(50);
    expect(screen.queryByText('[1]')).toBeNull();
  });
});
