import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import Settings from './Settings.jsx';
import { useAppUpdate } from '../hooks/useAppUpdate.js';

// A bridge stand-in whose answers are pending promises the test settles, in call order per name.
function installBridge() {
  const calls = [];
  const pending = {};
  window.__QH_IPC__ = {
    invoke(name, args) {
      calls.push([name, args]);
      return new Promise((resolve, reject) => (pending[name] ??= []).push({ resolve, reject }));
    },
    listen: () => Promise.resolve(() => {}),
  };
  const settle = async (name, how, value) => {
    const call = (pending[name] ?? []).shift();
    expect(call, `a pending ${name}`).toBeTruthy();
    await act(async () => (how === 'ok' ? call.resolve(value) : call.reject(value)));
  };
  return { calls, settle };
}

// The page with the root's update hook behind its check; `.current` is what the hook holds.
function renderWithUpdate() {
  const hook = {};
  function Root() {
    hook.current = useAppUpdate();
    return <Settings checkAppUpdate={hook.current.check} />;
  }
  render(<Root />);
  return hook;
}

const line = () => document.querySelector('[data-update-line]')?.textContent ?? null;
const button = (text) => screen.getByText(text).closest('button');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QH_IPC__;
});

describe('Settings: update check', () => {
  it("an update: the new-version line and the handle in the root's banner, from one check", async () => {
    const bridge = installBridge();
    const hook = renderWithUpdate();
    fireEvent.click(screen.getByText('检查更新'));
    expect(button('检查中...').disabled).toBe(true);
    await bridge.settle('updater:check', 'ok', { version: '2.6.2', currentVersion: '2.6.1' });
    expect(line()).toBe('发现新版本 2.6.2，顶部已显示更新横幅，点击「立即更新」即可自动下载安装');
    expect(bridge.calls.filter(([name]) => name === 'updater:check')).toHaveLength(1);
    expect(hook.current.shown).toBe(true);
    expect(hook.current.update).toMatchObject({ version: '2.6.2', currentVersion: '2.6.1' });
    expect(typeof hook.current.update.fetchAndInstallUpdate).toBe('function');
  });

  it.each([
    [
      'up to date',
      [
        ['updater:check', 'ok', null],
        ['app:version', 'ok', '2.6.1'],
      ],
      '当前版本 2.6.1，已是最新',
    ],
    [
      'the version query fails',
      [
        ['updater:check', 'ok', null],
        ['app:version', 'fail', 'x'],
      ],
      '当前版本 --，已是最新',
    ],
    ['the check fails', [['updater:check', 'fail', '更新服务器不可达']], '检查更新失败: 更新服务器不可达'],
    [
      'a newer version awaits a restart',
      [['updater:check', 'ok', { installedVersion: '2.6.2' }]],
      '新版本 2.6.2 已安装，重新启动后生效',
    ],
  ])('%s', async (_, answers, expected) => {
    const bridge = installBridge();
    renderWithUpdate();
    fireEvent.click(screen.getByText('检查更新'));
    for (const [name, how, value] of answers) await bridge.settle(name, how, value);
    expect(line()).toBe(expected);
    expect(button('检查更新').disabled).toBe(false);
  });

  it('a second check clears the previous line first', async () => {
    const bridge = installBridge();
    renderWithUpdate();
    fireEvent.click(screen.getByText('检查更新'));
    await bridge.settle('updater:check', 'fail', 'down');
    expect(line()).toBe('检查更新失败: down');
    fireEvent.click(screen.getByText('检查更新'));
    expect(line()).toBeNull();
  });

  it('outside the application only the danger card shows', () => {
    render(<Settings />);
    expect(screen.queryByText('应用更新')).toBeNull();
    expect(screen.getByText('危险操作')).toBeTruthy();
  });
});

describe('Settings: uninstall', () => {
  it.each([
    [false, 'Quillmar 已从沙箱中卸载，配置已保留'],
    [true, 'Quillmar 已完全卸载，所有配置和数据已清理'],
  ])('fully %s: sends the choice, shows the green result, re-checks, closes after 2 s', async (fully, message) => {
    vi.useFakeTimers();
    const bridge = installBridge();
    const onEnvironmentChange = vi.fn();
    render(<Settings onEnvironmentChange={onEnvironmentChange} />);
    fireEvent.click(screen.getByText('卸载 Quillmar'));
    expect(screen.getByText('保留配置数据以便下次快速恢复')).toBeTruthy();
    if (fully) {
      fireEvent.click(screen.getByText('完全卸载'));
      expect(screen.getByText('永久删除quillmar所有配置以及会话历史数据 (删除 ~/.quillmar 目录)')).toBeTruthy();
      expect(screen.queryByText('保留配置数据以便下次快速恢复')).toBeNull();
    }
    fireEvent.click(screen.getByText('确认卸载', { selector: 'button' }));
    expect(button('卸载中...').disabled).toBe(true);
    expect(bridge.calls.at(-1)).toEqual(['uninstall_quillmar', { fully }]);
    await bridge.settle('uninstall_quillmar', 'ok', { success: true, message, error: null });
    expect(screen.getByText(message)).toBeTruthy();
    expect(screen.getByText('对话框将自动关闭...')).toBeTruthy();
    expect(onEnvironmentChange).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1900));
    expect(document.querySelector('[data-dialog="uninstall"]')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(document.querySelector('[data-dialog="uninstall"]')).toBeNull();
  });

  it('a failure shows the red result and no re-check; 取消 during the run keeps it for the next opening', async () => {
    const bridge = installBridge();
    const onEnvironmentChange = vi.fn();
    render(<Settings onEnvironmentChange={onEnvironmentChange} />);
    fireEvent.click(screen.getByText('卸载 Quillmar'));
    fireEvent.click(screen.getByText('确认卸载', { selector: 'button' }));
    fireEvent.click(screen.getByText('取消'));
    expect(document.querySelector('[data-dialog="uninstall"]')).toBeNull();
    await bridge.settle('uninstall_quillmar', 'fail', '删除沙箱目录失败: Permission denied');
    fireEvent.click(screen.getByText('卸载 Quillmar'));
    expect(document.querySelector('[data-uninstall-result]').dataset.uninstallResult).toBe('failure');
    expect(screen.getByText('卸载过程中发生错误')).toBeTruthy();
    expect(screen.getByText('删除沙箱目录失败: Permission denied')).toBeTruthy();
    expect(screen.queryByText('对话框将自动关闭...')).toBeNull();
    expect(onEnvironmentChange).not.toHaveBeenCalled();
  });

  it('取消 keeps the choice, the cross resets it', () => {
    render(<Settings />);
    fireEvent.click(screen.getByText('卸载 Quillmar'));
    fireEvent.click(screen.getByText('完全卸载'));
    fireEvent.click(screen.getByText('取消'));
    fireEvent.click(screen.getByText('卸载 Quillmar'));
    expect(screen.getByRole('checkbox').checked).toBe(true);
    fireEvent.click(screen.getByLabelText('关闭'));
    fireEvent.click(screen.getByText('卸载 Quillmar'));
    expect(screen.getByRole('checkbox').checked).toBe(false);
  });

  it('outside the application confirming fails at once with the bridge text', async () => {
    render(<Settings />);
    fireEvent.click(screen.getByText('卸载 Quillmar'));
    await act(async () => fireEvent.click(screen.getByText('确认卸载', { selector: 'button' })));
    expect(screen.getByText('卸载过程中发生错误')).toBeTruthy();
    expect(screen.getByText('当前页面不在桌面应用内运行，请通过应用启动')).toBeTruthy();
  });
});
