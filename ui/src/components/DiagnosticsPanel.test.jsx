import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import DiagnosticsPanel from './DiagnosticsPanel.jsx';
import { logStore } from '../lib/logger.js';

function installBridge(answer) {
  window.__QH_IPC__ = { invoke: answer, listen: () => Promise.resolve(() => {}) };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  logStore.clear();
});

afterEach(() => {
  cleanup();
  delete window.__QH_IPC__;
});

const button = () => screen.getByRole('button', { name: /运行诊断/ });

describe('DiagnosticsPanel', () => {
  it('lists the results with the summary; a missing suggestion draws no hint; logs the run', async () => {
    let answer;
    const invoke = vi.fn(() => new Promise((r) => (answer = r)));
    installBridge(invoke);
    render(<DiagnosticsPanel />);
    expect(screen.getByText('点击"运行诊断"按钮开始检查系统状态')).toBeTruthy();
    button().focus();
    fireEvent.click(button());
    expect(button().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(button()); // marked disabled: no second run
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(button());
    expect(screen.queryByText(/点击/)).toBeNull();
    await act(async () =>
      answer([
        { name: 'Quillmar 安装', passed: true, message: 'Quillmar 已安装', suggestion: null },
        { name: '环境变量', passed: false, message: '环境变量文件不存在', suggestion: '请配置 AI API Key' },
        { name: 'Quillmar Doctor', passed: true, message: '✓ a\n✓ b', suggestion: '' },
      ]),
    );
    expect(button().getAttribute('aria-disabled')).toBeNull();
    expect(document.activeElement).toBe(button());
    expect(screen.getByTestId('diagnostics-summary').textContent).toBe('2 项通过1 项失败');
    expect(screen.getAllByTestId('diagnostic-row')).toHaveLength(3);
    expect(screen.getAllByText(/💡/).map((e) => e.textContent)).toEqual(['💡 请配置 AI API Key']);
    const messages = logStore.getAll().map((e) => [e.module, e.level, e.message]);
    expect(messages).toEqual(
      expect.arrayContaining([
        ['Testing', 'info', '👆 用户操作: 运行系统诊断'],
        ['Testing', 'info', '开始系统诊断...'],
        ['Testing', 'info', '诊断完成，共 3 项检查'],
        ['Testing', 'debug', '📊 状态变化: 诊断结果'],
      ]),
    );
    expect(logStore.getAll().find((e) => e.message.includes('诊断结果')).args).toEqual([
      { total: 3, passed: 2, failed: 1 },
    ]);
  });

  it('all passed: only the green count', async () => {
    installBridge(() => Promise.resolve([{ name: 'Node.js', passed: true, message: 'v22', suggestion: null }]));
    render(<DiagnosticsPanel />);
    await act(async () => fireEvent.click(button()));
    expect(screen.getByTestId('diagnostics-summary').textContent).toBe('1 项通过');
  });

  it('a refused run shows one failed result with the error text', async () => {
    installBridge(() => Promise.reject('Command run_doctor not found'));
    render(<DiagnosticsPanel />);
    await act(async () => fireEvent.click(button()));
    expect(screen.getByTestId('diagnostics-summary').textContent).toBe('0 项通过1 项失败');
    expect(screen.getByText('诊断执行')).toBeTruthy();
    expect(screen.getByText('Command run_doctor not found')).toBeTruthy();
    expect(screen.getByText('💡 请检查 Quillmar 是否正确安装')).toBeTruthy();
    expect(logStore.getAll().some((e) => e.level === 'error' && e.message === '诊断执行失败')).toBe(true);
  });
});
