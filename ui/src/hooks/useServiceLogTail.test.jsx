import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useServiceLogTail } from './useServiceLogTail.js';
import { useServiceStatus } from './useServiceStatus.js';
import { logStore } from '../lib/logger.js';

// A stand-in for the shell's bridge: answers each command from a function, records the calls.
function installBridge(answer) {
  const calls = [];
  window.__QH_IPC__ = {
    invoke: (name, args) => {
      calls.push([name, args]);
      return answer(name, args);
    },
    listen: () => Promise.resolve(() => {}),
  };
  return calls;
}

// The advanced page's two polls together: the shared status and the log tail.
function useAdvancedPolling(autoRefresh) {
  const { status, loading } = useServiceStatus();
  const { lines: serviceLogs, ...tail } = useServiceLogTail(autoRefresh);
  return { status, loading, serviceLogs, ...tail };
}

const STATUS = { running: true, pid: 7, port: 18789, uptime_seconds: 5, memory_mb: 10, cpu_percent: null };
const count = (calls, name) => calls.filter(([n]) => n === name).length;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  logStore.clear();
});

afterEach(() => {
  cleanup(); // the status poll is shared: leave no subscriber behind
  vi.useRealTimers();
  delete window.__QH_IPC__;
});

describe('useServiceLogTail beside the status poll', () => {
  it('fetches at once, polls status every 3 s and logs every 2 s, and keeps an identical answer', async () => {
    let lines = ['a', 'b'];
    const calls = installBridge((name) => Promise.resolve(name === 'get_logs' ? [...lines] : STATUS));
    const { result } = renderHook(({ auto }) => useAdvancedPolling(auto), { initialProps: { auto: true } });
    await act(async () => {});
    expect(result.current.loading).toBe(false);
    expect(result.current.status).toEqual(STATUS);
    expect(calls.filter(([n]) => n === 'get_logs')[0]).toEqual(['get_logs', { lines: 50 }]);
    const first = result.current.serviceLogs;
    expect(first).toEqual(['a', 'b']);

    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(count(calls, 'get_service_status')).toBe(3);
    expect(count(calls, 'get_logs')).toBe(4);
    expect(result.current.serviceLogs).toBe(first); // same lines: the old array stays

    lines = ['a', 'b', 'c'];
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(result.current.serviceLogs).toEqual(['a', 'b', 'c']);
  });

  it('the log poll goes through the plain call and leaves nothing in the application log', async () => {
    installBridge((name) => Promise.resolve(name === 'get_logs' ? ['x'] : STATUS));
    renderHook(() => useAdvancedPolling(true));
    await act(async () => {});
    const messages = logStore.getAll().map((e) => e.message);
    expect(messages).toContain('📡 调用 API: get_service_status');
    expect(messages.some((m) => m.includes('get_logs'))).toBe(false);
  });

  it('auto refresh off: one fetch, then only the status timer; failures keep what is shown', async () => {
    let fail = false;
    const calls = installBridge((name) =>
      fail ? Promise.reject('boom') : Promise.resolve(name === 'get_logs' ? ['kept'] : STATUS),
    );
    const { result, rerender } = renderHook(({ auto }) => useAdvancedPolling(auto), { initialProps: { auto: true } });
    await act(async () => {});
    rerender({ auto: false });
    await act(async () => {});
    const logsAfterSwitch = count(calls, 'get_logs');
    expect(logsAfterSwitch).toBe(2); // switching fetches once more
    fail = true;
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(count(calls, 'get_logs')).toBe(logsAfterSwitch);
    expect(count(calls, 'get_service_status')).toBe(4);
    expect(result.current.status).toEqual(STATUS);
    expect(result.current.serviceLogs).toEqual(['kept']);

    await act(async () => result.current.clearLogs());
    expect(result.current.serviceLogs).toEqual(['kept']); // failed clear keeps the lines
    fail = false;
    await act(async () => result.current.clearLogs());
    expect(result.current.serviceLogs).toEqual([]);
  });

  it('outside the desktop application: no call, loading ends, no timers', async () => {
    const { result } = renderHook(() => useAdvancedPolling(true));
    await act(async () => {});
    expect(result.current.loading).toBe(false);
    expect(result.current.status).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stops both timers on unmount and drops late answers', async () => {
    let release;
    installBridge((name) => (name === 'get_logs' ? new Promise((r) => (release = r)) : Promise.resolve(STATUS)));
    const { result, unmount } = renderHook(() => useAdvancedPolling(true));
    await act(async () => {});
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => release(['late']));
    expect(result.current.serviceLogs).toEqual([]);
  });

  it('keeps the held status for an answer that shows the same and takes a changed one', async () => {
    let answer = STATUS;
    installBridge((name) => Promise.resolve(name === 'get_logs' ? [] : { ...answer }));
    const { result } = renderHook(() => useAdvancedPolling(true));
    await act(async () => {});
    const held = result.current.status;
    await act(async () => vi.advanceTimersByTimeAsync(9000));
    expect(result.current.status).toBe(held);
    answer = { ...STATUS, uptime_seconds: 8 };
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(result.current.status).toBe(held);
    answer = { ...STATUS, uptime_seconds: 65 };
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(result.current.status).toEqual(answer);
  });

  it('a call that does not answer holds back its own poll, not the other', async () => {
    const pending = [];
    const calls = installBridge((name) =>
      name === 'get_service_status' ? new Promise((r) => pending.push(r)) : Promise.resolve(['x']),
    );
    renderHook(() => useAdvancedPolling(true));
    await act(async () => vi.advanceTimersByTimeAsync(60000));
    expect(count(calls, 'get_service_status')).toBe(1);
    expect(count(calls, 'get_logs')).toBe(31);
    await act(async () => pending[0](STATUS));
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(count(calls, 'get_service_status')).toBe(2);
  });
});
