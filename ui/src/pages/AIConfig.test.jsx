import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import AIConfig from './AIConfig.jsx';
import { configured, installBridge, presets } from '../test/aiFixtures.js';
import { quietTests } from '../test/setup.js';

MotionGlobalConfig.skipAnimations = true;

quietTests();

const testButton = () => screen.getByText('测试').closest('button');

describe('AIConfig', () => {
  it('first visit without providers: the empty state, no primary model, test disabled', async () => {
    installBridge({
      get_official_providers: { ok: presets },
      get_ai_config: { ok: { primary_model: null, configured_providers: [], available_models: [] } },
    });
    render(<AIConfig />);
    expect(await screen.findByText('还没有配置任何 AI 模型')).toBeTruthy();
    expect(screen.getByText('未设置，请在下方选择')).toBeTruthy();
    expect(testButton().disabled).toBe(true);
  });

  it('a primary model of no configured provider shows in the bar while every card says 未使用', async () => {
    installBridge({
      get_official_providers: { ok: presets },
      get_ai_config: {
        ok: {
          primary_model: 'gone/model',
          configured_providers: [configured('qwen', ['qwen-max'])],
          available_models: [],
        },
      },
    });
    render(<AIConfig />);
    expect(await screen.findByText('gone/model')).toBeTruthy();
    expect(screen.getByText('Qwen (通义千问)')).toBeTruthy();
    expect(screen.getByText('未使用')).toBeTruthy();
    expect(testButton().disabled).toBe(false);
  });

  it('a failed first load: the error box, no cards, and a dialog that offers only the custom entry', async () => {
    const calls = installBridge({
      get_official_providers: { ok: presets },
      get_ai_config: { fail: '解析配置文件失败: expected value at line 1' },
    });
    render(<AIConfig />);
    expect(await screen.findByText('加载配置失败')).toBeTruthy();
    expect(screen.getByText('解析配置文件失败: expected value at line 1')).toBeTruthy();
    expect(screen.getByText('未设置，请在下方选择')).toBeTruthy();
    expect(screen.queryByText('还没有配置任何 AI 模型')).toBeNull();
    fireEvent.click(screen.getByText('添加AI模型'));
    const entries = await screen.findAllByText(/通用兼容模式|个模型$/);
    expect(entries.map((e) => e.textContent)).toEqual(['通用兼容模式']);
    fireEvent.click(screen.getByText('重试'));
    await waitFor(() => expect(calls.filter(([n]) => n === 'get_ai_config')).toHaveLength(2));
  });
});
