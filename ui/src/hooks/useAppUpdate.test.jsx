import { describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useAppUpdate } from './useAppUpdate.js';
import { installBridge } from '../test/fakeBridge.js';
import { quietTests } from '../test/setup.js';

const NEW_VERSION = { version: '2.7.0', currentVersion: '2.6.1' };

quietTests({ realTimers: true });

describe('useAppUpdate', () => {
  it.each([
    ['no new version: no banner', { ok: null }, false, { update: null }],
    ['a new version: the banner', { ok: NEW_VERSION }, true, { update: expect.objectContaining(NEW_VERSION) }],
    ['a failed check: no banner', { fail: '网络错误' }, false, { failure: '网络错误' }],
    [
      'a newer version awaits a restart: no banner',
      { ok: { installedVersion: '2.6.2' } },
      false,
      { installedVersion: '2.6.2' },
    ],
  ])('%s, and the outcome answered', async (_, answer, shown, outcome) => {
    installBridge({ 'updater:check': answer });
    const { result } = renderHook(() => useAppUpdate());
    let answered;
    await act(async () => {
      answered = await result.current.check();
    });
    expect(result.current.shown).toBe(shown);
    expect(answered).toEqual(outcome);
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
    expect(result.current).toMatchObject({ installing: false, progress: '', failure: '签名无效', shown: true });
    expect(bridge.count('process:restart')).toBe(0);
    fail = false;
    act(() => {
      result.current.install();
    });
    await act(async () => {});
    expect(result.current).toMatchObject({ installing: true, progress: '安装完成，即将重启...', failure: null });
    expect(bridge.names().slice(-2)).toEqual(['updater:download_and_install', 'process:restart']);
    act(() => result.current.close());
    expect(result.current.shown).toBe(false);
  });
});
