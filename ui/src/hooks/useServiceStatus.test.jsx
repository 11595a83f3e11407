import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useServiceRunning } from './useServiceStatus.js';

const RUNNING = { running: true, pid: 7, port: 18789, uptime_seconds: 5, memory_mb: 10, cpu_percent: null };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup(); // the status poll is shared: leave no subscriber behind
  vi.useRealTimers();
  delete window.__QH_IPC__;
});

describe('useServiceRunning', () => {
  it('redraws when the gateway starts or stops, not for each new uptime or memory figure', async () => {
    let status = { ...RUNNING };
    window.__QH_IPC__ = { invoke: () => Promise.resolve({ ...status }), listen: () => Promise.resolve(() => {}) };
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useServiceRunning();
    });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(result.current.running).toBe(true);
    const settled = renders;

    for (let i = 1; i <= 5; i += 1) {
      status = { ...RUNNING, uptime_seconds: 5 + 3 * i, memory_mb: 10 + i };
      await act(async () => vi.advanceTimersByTimeAsync(3000));
    }
    expect(renders).toBe(settled);

    status = { running: false, pid: null, port: 18789, uptime_seconds: null, memory_mb: null, cpu_percent: null };
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(result.current.running).toBe(false);
    expect(renders).toBeGreaterThan(settled);
  });
});
