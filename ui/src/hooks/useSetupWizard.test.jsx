import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useSetupWizard } from './useSetupWizard.js';
import { installBridge, removeBridge } from '../test/fakeBridge.js';

const READY = { ready: true, node_installed: true, quillmar_installed: true };
const MISSING = { ready: false, node_installed: false, quillmar_installed: false };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

// Confirms the disclaimer and lets the check (at least 0.4 s) and any run end.
async function confirmed(answers) {
  const bridge = installBridge({ 'app:version': { ok: '2.6.1' }, ...answers });
  const onComplete = vi.fn();
  const { result } = renderHook(() => useSetupWizard(onComplete));
  expect(result.current.phase).toBe('disclaimer');
  await act(async () => result.current.confirmDisclaimer());
  await act(async () => vi.advanceTimersByTimeAsync(400));
  return { bridge, result, onComplete };
}

describe('useSetupWizard phases', () => {
  it.each([
    [
      'ready: complete',
      { check_environment: { ok: READY } },
      { phase: 'complete', runFailed: false, dialogOpen: false },
      0,
    ],
    [
      'check fails: its error, no run',
      { check_environment: { fail: '权限不足' } },
      { phase: 'check', checkFailedView: true, errorText: '检查环境失败: 权限不足' },
      0,
    ],
    [
      'not ready, run fails: the dialog and the rows kept',
      {
        check_environment: { ok: MISSING },
        install_all_components: { ok: { success: false, message: 'Node.js 下载失败' } },
      },
      { phase: 'install', runFailed: true, dialogOpen: true, errorText: 'Node.js 下载失败', installing: false },
      1,
    ],
  ])('%s', async (_, answers, state, runs) => {
    const { bridge, result } = await confirmed(answers);
    expect(result.current).toMatchObject({ checking: false, ...state });
    expect(bridge.count('install_all_components')).toBe(runs);
  });

  it('a run that works checks again and completes; onComplete follows 1.5 s later', async () => {
    let ready = false;
    const { bridge, result, onComplete } = await confirmed({
      check_environment: () => Promise.resolve(ready ? READY : MISSING),
      install_all_components: () => {
        ready = true;
        return Promise.resolve({ success: true, message: '' });
      },
    });
    await act(async () => vi.advanceTimersByTimeAsync(400));
    expect(result.current.phase).toBe('complete');
    expect(bridge.count('check_environment')).toBe(2);
    expect(onComplete).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });
});
