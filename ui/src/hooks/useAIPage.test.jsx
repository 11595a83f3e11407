import { describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useAIPage } from './useAIPage.js';
import { configured, installBridge, presets } from '../test/aiFixtures.js';
import { quietTests } from '../test/setup.js';

const OVERVIEW = {
  primary_model: 'qwen/qwen-max',
  configured_providers: [
    configured('qwen', ['qwen-max'], { primary: 'qwen-max' }),
    configured('deepseek', ['deepseek-chat']),
  ],
};

quietTests();

async function mounted(answers) {
  const calls = installBridge(answers);
  const { result } = renderHook(() => useAIPage());
  await act(async () => {});
  return { calls, result };
}

describe('useAIPage', () => {
  it.each([
    [
      'both answers: the overview',
      { get_official_providers: { ok: presets }, get_ai_config: { ok: OVERVIEW } },
      null,
      2,
      'qwen/qwen-max',
    ],
    [
      'one fails: its text, nothing shown',
      { get_official_providers: { ok: presets }, get_ai_config: { fail: '读取失败' } },
      '读取失败',
      0,
      null,
    ],
  ])('%s', async (_, answers, error, count, primary) => {
    const { result } = await mounted(answers);
    expect(result.current.loading).toBe(false);
    expect(result.current.loadError).toBe(error);
    expect(result.current.providers).toHaveLength(count);
    expect(result.current.primaryModel).toBe(primary);
  });

  it('one card open at a time; a removed provider leaves the list and closes its card', async () => {
    const { result } = await mounted({ get_official_providers: { ok: presets }, get_ai_config: { ok: OVERVIEW } });
    act(() => result.current.toggleProvider('qwen'));
    act(() => result.current.toggleProvider('deepseek'));
    expect(result.current.expandedProvider).toBe('deepseek');
    act(() => result.current.removeProvider('deepseek'));
    expect(result.current.expandedProvider).toBeNull();
    expect(result.current.providers.map((p) => p.name)).toEqual(['qwen']);
  });

  it('the dialog opens for adding or editing and forgets the provider when closed', async () => {
    const { result } = await mounted({ get_official_providers: { ok: presets }, get_ai_config: { ok: OVERVIEW } });
    act(() => result.current.openDialog(OVERVIEW.configured_providers[0]));
    expect(result.current).toMatchObject({ dialogOpen: true, editingProvider: { name: 'qwen' } });
    act(() => result.current.closeDialog());
    expect(result.current).toMatchObject({ dialogOpen: false, editingProvider: null });
  });
});
