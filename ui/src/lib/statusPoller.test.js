import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStatusPoller } from './statusPoller.js';

const RUNNING = { running: true, pid: 7, port: 18789 };

// A status source whose answers the test releases one by one, or answers at once with `next`.
function source(next = () => Promise.resolve({ ...RUNNING })) {
  const calls = [];
  const fetch = () => {
    calls.push(Date.now());
    return next();
  };
  return { calls, fetch };
}

beforeEach(() => {
  vi.useFakeTimers();
  window.__QH_IPC__ = {};
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__QH_IPC__;
});

describe('status poller', () => {
  it('serves every subscriber from one timer; each new one asks once at once', async () => {
    const { calls, fetch } = source();
    const poller = createStatusPoller(fetch, 3000);
    const seen = [[], []];
    const offA = poller.subscribe((s) => seen[0].push(s));
    await vi.advanceTimersByTimeAsync(0);
    const offB = poller.subscribe((s) => seen[1].push(s));
    await vi.advanceTimersByTimeAsync(6000);
    expect(calls).toHaveLength(4); // A at once, B at once, two ticks
    expect(vi.getTimerCount()).toBe(1);
    expect(seen[0]).toEqual([{ status: RUNNING, loading: false }]); // equal answers publish nothing
    expect(seen[1]).toEqual([]);
    offA();
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(5);
    offB();
    expect(vi.getTimerCount()).toBe(0);
    expect(poller.current()).toEqual({ status: null, loading: true });
  });

  it('a timed poll skips its turn while a call is out; refresh asks anyway; late answers after the end are dropped', async () => {
    const releases = [];
    const { calls, fetch } = source(() => new Promise((resolve) => releases.push(resolve)));
    const poller = createStatusPoller(fetch, 3000);
    const seen = [];
    const off = poller.subscribe((s) => seen.push(s));
    await vi.advanceTimersByTimeAsync(9000);
    expect(calls).toHaveLength(1);
    const refreshed = poller.refresh();
    expect(calls).toHaveLength(2);
    releases[1](RUNNING);
    await refreshed;
    expect(seen).toEqual([{ status: RUNNING, loading: false }]);
    off();
    releases[0]({ running: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toHaveLength(1);
    expect(poller.current().status).toBeNull();
  });

  it('left and visited again with a call out: the late answer does not free the turn of the new call', async () => {
    const releases = [];
    const { calls, fetch } = source(() => new Promise((resolve) => releases.push(resolve)));
    const poller = createStatusPoller(fetch, 3000);
    const seen = [];
    const off = poller.subscribe(() => {});
    expect(calls).toHaveLength(1);
    off();
    const again = poller.subscribe((s) => seen.push(s));
    expect(calls).toHaveLength(2); // the old call is forgotten: the visit asks at once
    releases[0]({ running: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([]); // the old visit's answer is dropped
    await vi.advanceTimersByTimeAsync(9000);
    expect(calls).toHaveLength(2); // the new call is still out: every tick skips
    releases[1](RUNNING);
    await vi.advanceTimersByTimeAsync(3000);
    expect(seen).toEqual([{ status: RUNNING, loading: false }]);
    expect(calls).toHaveLength(3);
    again();
  });

  it.each([
    [
      'a failure before any answer ends loading with no status',
      [() => Promise.reject('boom')],
      { status: null, loading: false },
    ],
    [
      'a failure keeps the last status',
      [() => Promise.resolve(RUNNING), () => Promise.reject('boom')],
      { status: RUNNING, loading: false },
    ],
    [
      'a changed answer replaces the status',
      [() => Promise.resolve(RUNNING), () => Promise.resolve({ ...RUNNING, pid: 8 })],
      { status: { ...RUNNING, pid: 8 }, loading: false },
    ],
  ])('%s', async (_, answers, last) => {
    const queue = [...answers];
    const poller = createStatusPoller(() => queue.shift()(), 3000);
    const off = poller.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(3000 * (answers.length - 1));
    expect(poller.current()).toEqual(last);
    off();
  });

  it('outside the desktop application: no call, no timer, loading ends', async () => {
    delete window.__QH_IPC__;
    const { calls, fetch } = source();
    const poller = createStatusPoller(fetch, 3000);
    const off = poller.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(9000);
    expect(calls).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(poller.current()).toEqual({ status: null, loading: false });
    off();
  });

  it('a running gateway redraws only when a shown figure changes', async () => {
    const base = { running: true, pid: 7, port: 18789, uptime_seconds: 120, memory_mb: 40.01, cpu_percent: 1.5 };
    const answers = [
      [{}, false],
      [{ uptime_seconds: 179, cpu_percent: 9, memory_mb: 40.04 }, false], // same minute, same tenth
      [{ uptime_seconds: 180 }, true], // the minute rolls over
      [{ uptime_seconds: 181, memory_mb: 40.06 }, true], // 40.0 MB becomes 40.1 MB
      [{ uptime_seconds: 182, memory_mb: 40.06, pid: 8 }, true],
      [{ running: false, pid: null, uptime_seconds: null, memory_mb: null }, true],
    ];
    let turn = 0;
    const poller = createStatusPoller(() => Promise.resolve({ ...base, ...answers[turn++][0] }), 3000);
    const seen = [];
    const off = poller.subscribe((s) => seen.push(s.status));
    await vi.advanceTimersByTimeAsync(3000 * (answers.length - 1));
    expect(turn).toBe(answers.length);
    const published = answers.map(([, shown]) => shown);
    published[0] = true; // the first answer ends loading
    expect(seen).toHaveLength(published.filter(Boolean).length);
    expect(seen.at(-1).running).toBe(false);
    expect(seen[1].uptime_seconds).toBe(180);
    off();
  });
});
