import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useQuillmarUpdate } from './useQuillmarUpdate.js';
import { installBridge } from '../test/fakeBridge.js';
import { quietTests } from '../test/setup.js';

quietTests({ realTimers: true });

describe('useQuillmarUpdate', () => {
  it.each([
    [
      'an update that worked: checks the environment, closes 3 s later',
      { ok: { success: true, message: '更新成功' } },
      1,
      false,
    ],
    ['an update that failed: the result stays', { ok: { success: false, message: '更新失败' } }, 0, true],
    ['a failed call: the error stays', { fail: 'npm 退出' }, 0, true],
  ])('%s', async (_, answer, rechecks, stillShown) => {
    vi.useFakeTimers();
    installBridge({ check_quillmar_update: { ok: { update_available: true } }, update_quillmar: answer });
    const onUpdated = vi.fn(() => Promise.resolve());
    const { result } = renderHook(() => useQuillmarUpdate(onUpdated));
    await act(async () => result.current.check());
    expect(result.current.shown).toBe(true);
    await act(async () => result.current.update());
    expect(result.current.updating).toBe(false);
    expect(result.current.result).not.toBeNull();
    expect(onUpdated).toHaveBeenCalledTimes(rechecks);
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(result.current.shown).toBe(stillShown);
  });

  it('no update available: no banner', async () => {
    installBridge({ check_quillmar_update: { ok: { update_available: false } } });
    const { result } = renderHook(() => useQuillmarUpdate(() => Promise.resolve()));
    await act(async () => result.current.check());
    expect(result.current.shown).toBe(false);
  });
});
