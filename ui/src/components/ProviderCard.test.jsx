import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import ProviderCard from './ProviderCard.jsx';
import { configured, installBridge, presets } from '../test/aiFixtures.js';
import { quietTests } from '../test/setup.js';

MotionGlobalConfig.skipAnimations = true;

quietTests();

function renderCard(provider, props = {}) {
  const handlers = {
    onToggle: vi.fn(),
    onSetPrimary: vi.fn(() => Promise.resolve(true)),
    onEdit: vi.fn(),
    onRestartGateway: vi.fn(() => Promise.resolve(true)),
    onDeleteSuccess: vi.fn(),
    onRefresh: vi.fn(),
    ...props,
  };
  const view = render(<ProviderCard provider={provider} officialProviders={presets} expanded {...handlers} />);
  const rerender = (p) =>
    view.rerender(<ProviderCard provider={p} officialProviders={presets} expanded {...handlers} />);
  return { ...handlers, rerender };
}

const radios = () => screen.getAllByRole('radio').map((r) => r.getAttribute('aria-checked'));

describe('ProviderCard', () => {
  it('starts on the primary model, shows "已应用" for it and switches to a clicked one', async () => {
    const { onSetPrimary } = renderCard(configured('qwen', ['qwen-max', 'qwen-turbo'], { primary: 'qwen-turbo' }));
    expect(screen.getByText('Qwen (通义千问)')).toBeTruthy();
    expect(screen.getByText('使用中')).toBeTruthy();
    expect(radios()).toEqual(['false', 'true']);
    expect(screen.getByText('当前使用').closest('button').textContent).toContain('qwen-turbo');
    expect(screen.getByText('已应用').closest('button').disabled).toBe(true);

    fireEvent.click(screen.getAllByRole('radio')[0]);
    expect(radios()).toEqual(['true', 'false']);
    const apply = screen.getByText('切换并应用').closest('button');
    expect(apply.disabled).toBe(false);
    fireEvent.click(apply);
    await waitFor(() => expect(onSetPrimary).toHaveBeenCalledWith('qwen/qwen-max'));
  });

  it("keeps the user's choice across reloads, and a choice a reload removed counts as none", () => {
    const { rerender } = renderCard(configured('aliyun-qwen', ['a', 'b']));
    expect(screen.getByText('aliyun-qwen')).toBeTruthy();
    expect(screen.getByText('未使用')).toBeTruthy();
    expect(radios()).toEqual(['true', 'false']);
    fireEvent.click(screen.getAllByRole('radio')[1]);
    rerender(configured('aliyun-qwen', ['a', 'b'], { primary: 'b' }));
    expect(radios()).toEqual(['false', 'true']);
    expect(screen.getByText('已应用')).toBeTruthy();
    rerender(configured('aliyun-qwen', ['a']));
    expect(radios()).toEqual(['false']);
    expect(screen.getByText('切换并应用').closest('button').disabled).toBe(true);
  });

  it('a provider without models has no rows and cannot switch', () => {
    renderCard(configured('empty', []));
    expect(screen.queryAllByRole('radio')).toHaveLength(0);
    expect(screen.getByText('切换并应用').closest('button').disabled).toBe(true);
  });

  it('deletes the provider holding the primary model: restart before the confirmation closes', async () => {
    const order = [];
    installBridge({ delete_provider: () => order.push('delete') });
    const onRestartGateway = vi.fn(async () => order.push('restart'));
    const { onDeleteSuccess, onRefresh } = renderCard(
      configured('deepseek', ['deepseek-chat'], { primary: 'deepseek-chat' }),
      {
        onRestartGateway,
        onDeleteSuccess: vi.fn(() => order.push('removed')),
        onRefresh: vi.fn(() => order.push('refresh')),
      },
    );
    fireEvent.click(screen.getByText('删除'));
    expect(screen.getByText('确定删除？')).toBeTruthy();
    expect(screen.getByText('将删除模型「DeepSeek」的配置')).toBeTruthy();
    fireEvent.click(screen.getByText('确定'));
    await waitFor(() => expect(onRefresh).toHaveBeenCalled());
    expect(order).toEqual(['delete', 'restart', 'removed', 'refresh']);
    expect(onDeleteSuccess).toHaveBeenCalledWith('deepseek');
    await waitFor(() => expect(screen.queryByText('确定删除？')).toBeNull());
  });

  it('a failed delete stays open with its error; neither the backdrop nor Esc cancels a running delete', async () => {
    let fail;
    installBridge({
      delete_provider: () =>
        new Promise((_, reject) => {
          fail = reject;
        }),
    });
    const { onRestartGateway, onDeleteSuccess } = renderCard(configured('other', ['m']));
    const opener = screen.getByText('删除').closest('button');
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByRole('alertdialog').contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByText('确定'));
    await screen.findByText('删除中...');
    fireEvent.click(screen.getByRole('alertdialog').parentElement);
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(screen.getByText('确定删除？')).toBeTruthy();
    await act(async () => fail('写入配置文件失败: 只读'));
    expect(await screen.findByText('删除失败: 写入配置文件失败: 只读')).toBeTruthy();
    expect(onRestartGateway).not.toHaveBeenCalled();
    expect(onDeleteSuccess).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByText('确定删除？')).toBeNull());
    expect(document.activeElement).toBe(opener);
  });
});
