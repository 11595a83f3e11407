import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useAppUpdate, useQuillmarUpdate } from './useAppUpdate.js';
import { installBridge } from '../test/fakeBridge.js';
import { quietTests } from '../test/setup.js';

const NEW_VERSION = { version: '2.7.0', currentVersion: '2.6.1' };

quietTests({ realTimers: true });

describe('useAppUpdate', () => {
  it.each([
    ['no new version: no banner', { ok: null }, false],
    ['a new version: the banner', { ok: NEW_VERSION }, true],
    ['a failed check: no banner', { fail: '网络错误' }, false],
  ])('%s', async (_, answer, shown) => {
    installBridge({ 'updater:check': answer });
    const { result } = renderHook(() => useAppUpdate());
    await act(async () => result.current.check());
    expect(result.current.shown).toBe(shown);
  });

  it('installs, says so and restarts; a failed install gives the button back with no progress', async () => {
    let fail = true;
    const bridge = installBridge({
      'updater:check': { ok: NEW_VERSION },
      'updater:download_and_install': () => (fail ? Promise.reject('签名无效') : Promise.resolve(null)),
      'process:restart': () => new Promise(() => {}),
    });
    const { result } = renderHook(() => useAppUpdate());
    await act(async () => result.current.check());
    await act(async () => result.current.install());
    expect(result.current).toMatchObject({ installing: false, progress: '', shown: true });
    expect(bridge.count('process:restart')).toBe(0);
    fail = false;
    act(() => {
      result.current.install();
    });
    await act(async () => {});
    expect(result.current).toMatchObject({ installing: true, progress: '安装完成，即将重启...' });
    expect(bridge.names().slice(-2)).toEqual(['updater:download_and_install', 'process:restart']);
    act(() => result.current.close());
    expect(result.current.shown).toBe(false);
  });
});

describe('useQuillmarUpdate', () => {
  it.each([
    ['an update that worked: checks the environment, closes 3 s later', { ok: { success: true, message: '更新成功' } }, 1, false],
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
