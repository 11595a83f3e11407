import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import AppLogsPanel from '../components/AppLogsPanel.jsx';
import AppToasts from '../components/AppToasts.jsx';
import { DOWNLOAD_EVENT, DOWNLOAD_WAIT_MS, saveTextDownload } from './downloads.js';
import { installBridge, removeBridge } from '../test/fakeBridge.js';

MotionGlobalConfig.skipAnimations = true;

let clicked;
beforeEach(() => {
  vi.useFakeTimers();
  clicked = [];
  URL.createObjectURL = vi.fn(() => 'blob:quillmar://localhost/x');
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
    clicked.push(this.download);
  });
});
afterEach(() => {
  cleanup();
  removeBridge();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const deliver = (bridge, payload) => act(async () => bridge.handlers.get(DOWNLOAD_EVENT)({ payload }));

describe('saveTextDownload', () => {
  it('settles with the outcome the window reports for its own name', async () => {
    const cases = [
      [{ name: 'a.txt', path: '/home/u/下载/a (1).txt' }, { resolved: '/home/u/下载/a (1).txt' }],
      [{ name: 'a.txt', error: '无法创建下载目录 /ro' }, { rejected: '无法创建下载目录 /ro' }],
      [{ name: '', error: '下载失败: 磁盘已满' }, { rejected: '下载失败: 磁盘已满' }],
    ];
    for (const [payload, expected] of cases) {
      const bridge = installBridge();
      const outcome = saveTextDownload('日志', 'a.txt').then(
        (v) => ({ resolved: v }),
        (e) => ({ rejected: e }),
      );
      await flush();
      expect(clicked.at(-1)).toBe('a.txt');
      await deliver(bridge, { name: 'b.txt', path: '/other' }); // another download's outcome
      await deliver(bridge, payload);
      expect(await outcome).toEqual(expected);
      expect(bridge.handlers.has(DOWNLOAD_EVENT)).toBe(false);
    }
  });

  it('gives up when no outcome arrives', async () => {
    installBridge();
    const outcome = saveTextDownload('日志', 'a.txt').catch((e) => e);
    await flush(DOWNLOAD_WAIT_MS);
    expect(await outcome).toBe('未收到保存结果');
  });
});

describe('log export', () => {
  it('names the saved file in a success toast and the failure in an error toast', async () => {
    const bridge = installBridge();
    render(
      <>
        <AppLogsPanel />
        <AppToasts />
      </>,
    );
    fireEvent.click(screen.getByTitle('导出日志'));
    await flush();
    await deliver(bridge, { name: clicked[0], path: '/home/u/Downloads/quillmar-helper-logs.txt' });
    expect(screen.getByRole('status').dataset.toast).toBe('success');
    expect(screen.getByRole('status').textContent).toBe('日志已导出到 /home/u/Downloads/quillmar-helper-logs.txt');

    fireEvent.click(screen.getByTitle('导出日志'));
    await flush();
    await deliver(bridge, { name: clicked[1], error: '下载失败: 权限不足' });
    expect(screen.getByRole('status').dataset.toast).toBe('error');
    expect(screen.getByRole('status').textContent).toBe('导出日志失败下载失败: 权限不足');
  });
});
