import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import Toast from './Toast.jsx';
import { ToastHost as Host, show } from '../test/ToastHost.jsx';

MotionGlobalConfig.skipAnimations = true;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const advance = (ms) => act(() => vi.advanceTimersByTime(ms));

describe('Toast', () => {
  it('dismisses itself 3 s after it is shown, or on a click', () => {
    const onDismiss = vi.fn();
    render(<Toast message="已保存" type="success" onDismiss={onDismiss} />);
    advance(2999);
    expect(onDismiss).not.toHaveBeenCalled();
    advance(1);
    expect(onDismiss).toHaveBeenCalledTimes(1);

    const clicked = vi.fn();
    render(<Toast message="失败了" type="error" onDismiss={clicked} />);
    fireEvent.click(screen.getByText('失败了'));
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it('shows the success and error colours', () => {
    render(<Toast message="好" type="success" onDismiss={() => {}} />);
    render(<Toast message="坏" type="error" onDismiss={() => {}} />);
    expect(screen.getByText('好').closest('[role=status]').className).toContain('bg-green-700');
    expect(screen.getByText('坏').closest('[role=status]').className).toContain('bg-red-700');
  });

  it('a new toast replaces the one on show and gets its full 3 s', async () => {
    render(<Host />);
    act(() => show('第一条', 'success'));
    advance(2000);
    act(() => show('第二条', 'error'));
    await advance(50);
    expect(screen.queryByText('第一条')).toBeNull();
    expect(screen.getByText('第二条')).toBeTruthy();
    advance(2900);
    expect(screen.getByText('第二条')).toBeTruthy();
    await advance(100);
    await advance(50);
    expect(screen.queryByText('第二条')).toBeNull();
  });

  it('the same text shown again starts its time afresh', async () => {
    render(<Host />);
    act(() => show('同一条', 'success'));
    advance(2500);
    act(() => show('同一条', 'success'));
    await advance(50);
    advance(2400);
    expect(screen.getAllByText('同一条')).toHaveLength(1);
    await advance(600);
    await advance(50);
    expect(screen.queryByText('同一条')).toBeNull();
  });

  it('toasts of different slots stand one under the other; each slot keeps one', async () => {
    render(<Host />);
    act(() => show('无法打开链接 https://x', 'error'));
    act(() => show('连接成功 · 1434ms', 'success', { slot: 'ai' }));
    await advance(50);
    const shown = () => screen.queryAllByRole('status').map((t) => t.textContent);
    expect(shown()).toEqual(['无法打开链接 https://x', '连接成功 · 1434ms']);
    act(() => show('切换失败: 超时', 'error', { slot: 'ai' }));
    await advance(50);
    expect(shown()).toEqual(['无法打开链接 https://x', '切换失败: 超时']);
    fireEvent.click(screen.getByText('无法打开链接 https://x'));
    await advance(50);
    expect(shown()).toEqual(['切换失败: 超时']);
    await advance(3000);
    await advance(50);
    expect(shown()).toEqual([]);
  });
});
