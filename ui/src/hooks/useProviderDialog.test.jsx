import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useProviderDialog } from './useProviderDialog.js';
import { CUSTOM, OLLAMA, SAVE_ERRORS } from '../lib/providers.js';
import { installBridge, presets } from '../test/aiFixtures.js';
import { quietTests } from '../test/setup.js';

function dialog(extra = {}) {
  const props = {
    officialProviders: presets,
    editingProvider: null,
    isFirstProvider: false,
    primaryModel: 'qwen/qwen-max',
    showToast: vi.fn(),
    onRestartGateway: vi.fn(),
    onSave: vi.fn(),
    onClose: vi.fn(),
    ...extra,
  };
  return { props, hook: renderHook(() => useProviderDialog(props)) };
}

quietTests();

describe('useProviderDialog', () => {
  it.each([
    ['an incomplete custom entry', CUSTOM, SAVE_ERRORS.customIncomplete],
    ['Ollama with no model', OLLAMA, SAVE_ERRORS.ollamaModels],
  ])('%s is refused with its text and nothing is saved', async (_, id, text) => {
    const calls = installBridge({});
    const { hook, props } = dialog();
    act(() => hook.result.current.selectEntry(id));
    await act(async () => hook.result.current.save());
    expect(hook.result.current.error).toBe(text);
    expect(calls.filter(([n]) => n === 'save_provider')).toHaveLength(0);
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it('choosing another entry clears the typed key and the error', async () => {
    installBridge({});
    const { hook } = dialog();
    act(() => hook.result.current.selectEntry(CUSTOM));
    act(() => hook.result.current.set({ apiKeyInput: 'sk-typed' }));
    await act(async () => hook.result.current.save());
    act(() => hook.result.current.selectEntry('qwen'));
    expect(hook.result.current.form.apiKeyInput).toBe('');
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.derived.mode).toBe('preset');
  });

  it('a save that works calls onSave, then onClose; a failed one keeps the dialog with the text', async () => {
    let fail = true;
    installBridge({ save_provider: () => (fail ? Promise.reject('写入失败') : null), restart_service: null });
    const order = [];
    const { hook } = dialog({ onSave: () => order.push('save'), onClose: () => order.push('close') });
    act(() => hook.result.current.selectEntry('qwen'));
    act(() => hook.result.current.set({ apiKeyInput: 'sk-1' }));
    await act(async () => hook.result.current.save());
    expect(hook.result.current.error).toContain('写入失败');
    expect(order).toEqual([]);
    fail = false;
    await act(async () => hook.result.current.save());
    expect(order).toEqual(['save', 'close']);
    expect(hook.result.current.saving).toBe(false);
  });
});
