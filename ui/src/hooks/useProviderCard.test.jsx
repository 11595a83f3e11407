import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useProviderCard } from './useProviderCard.js';
import { configured, installBridge } from '../test/aiFixtures.js';
import { quietTests } from '../test/setup.js';

function card(provider, extra = {}) {
  const actions = {
    onSetPrimary: vi.fn(() => Promise.resolve()),
    onRestartGateway: vi.fn(),
    onDeleteSuccess: vi.fn(),
    onRefresh: vi.fn(),
    ...extra,
  };
  return { actions, hook: renderHook(({ p }) => useProviderCard(p, actions), { initialProps: { p: provider } }) };
}

quietTests();

describe('useProviderCard', () => {
  it.each([
    ['the primary model is chosen first', configured('qwen', ['a', 'b'], { primary: 'b' }), 'qwen/b', true],
    ['no primary: the first model', configured('qwen', ['a', 'b']), 'qwen/a', false],
    ['no model: nothing chosen', configured('qwen', []), undefined, false],
  ])('%s', (_, provider, chosen, isPrimary) => {
    const { hook } = card(provider);
    expect(hook.result.current.selectedModel?.full_id).toBe(chosen);
    expect(hook.result.current.selectedIsPrimary).toBe(isPrimary);
  });

  it('a choice whose model a reload removed counts as none', () => {
    const { hook } = card(configured('qwen', ['a', 'b']));
    act(() => hook.result.current.select('qwen/b'));
    hook.rerender({ p: configured('qwen', ['a']) });
    expect(hook.result.current.selectedModel).toBeNull();
  });

  it('a failed delete keeps the confirmation with its text; one that works reports and reloads', async () => {
    let fail = true;
    installBridge({ delete_provider: () => (fail ? Promise.reject('配置被占用') : null) });
    const { hook, actions } = card(configured('qwen', ['a']));
    act(() => hook.result.current.askDelete());
    await act(async () => hook.result.current.confirmDelete());
    expect(hook.result.current.confirmOpen).toBe(true);
    expect(hook.result.current.deleteError).toContain('配置被占用');
    expect(actions.onDeleteSuccess).not.toHaveBeenCalled();
    fail = false;
    await act(async () => hook.result.current.confirmDelete());
    expect(hook.result.current).toMatchObject({ confirmOpen: false, deleting: false, deleteError: null });
    expect(actions.onDeleteSuccess).toHaveBeenCalledWith('qwen');
    expect(actions.onRefresh).toHaveBeenCalledTimes(1);
  });
});
