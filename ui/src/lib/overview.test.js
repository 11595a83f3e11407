import { describe, expect, it } from 'vitest';
import {
  AI_STATE_UNREADABLE,
  aiStateFrom,
  channelsCard,
  channelsFrom,
  loadFailureText,
  modelCard,
} from './overview.js';

const provider = { name: 'deepseek', models: [] };

describe('AI state from get_ai_config', () => {
  it.each([
    [
      'configured',
      { primary_model: 'deepseek/deepseek-chat', configured_providers: [provider] },
      true,
      'deepseek-chat',
    ],
    ['providers, no primary', { primary_model: null, configured_providers: [provider] }, false, null],
    ['primary, no provider', { primary_model: 'x/y', configured_providers: [] }, false, 'y'],
    ['nothing', { primary_model: null, configured_providers: [] }, false, null],
  ])('%s', (_, answer, configured, primaryModel) => {
    expect(aiStateFrom(answer)).toEqual({ configured, primaryModel, failed: false });
  });
});

describe('model card', () => {
  it.each([
    ['loading, nothing known', undefined, true, { value: '检测中...', showSetup: false, showReady: false }],
    ['loaded, nothing known', undefined, false, { value: '未配置', showSetup: true, showReady: false }],
    [
      'configured',
      { configured: true, primaryModel: 'deepseek-chat' },
      false,
      { value: 'deepseek-chat', showSetup: false, showReady: true },
    ],
    [
      'model known while loading',
      { configured: true, primaryModel: 'm' },
      true,
      { value: 'm', showSetup: false, showReady: true },
    ],
    [
      'not configured',
      { configured: false, primaryModel: null },
      false,
      { value: '未配置', showSetup: true, showReady: false },
    ],
    [
      'primary without provider',
      { configured: false, primaryModel: 'y' },
      false,
      { value: 'y', showSetup: true, showReady: false },
    ],
    [
      'read failed: no warning, no ready badge',
      AI_STATE_UNREADABLE,
      false,
      { value: '未知模型', showSetup: false, showReady: false },
    ],
  ])('%s', (_, aiState, loading, card) => {
    expect(modelCard(aiState, loading)).toEqual(card);
  });
});

describe('channels card', () => {
  const list = channelsFrom([
    { id: 'feishu', channel_type: 'feishu', enabled: true, config: {} },
    { id: 'qq', channel_type: 'qqbot', enabled: false, config: {} },
    { id: 'tg', channel_type: 'telegram', enabled: true, config: {} },
    { id: 'dd', channel_type: 'ddingtalk', enabled: true, config: {} },
  ]);

  it('keeps id, type and enabled of each record, in order', () => {
    expect(list.map((c) => [c.id, c.type, c.enabled])).toEqual([
      ['feishu', 'feishu', true],
      ['qq', 'qqbot', false],
      ['tg', 'telegram', true],
      ['dd', 'ddingtalk', true],
    ]);
  });

  it.each([
    ['enabled channels', list, false, '已启用 3 个渠道', false, ['飞书', 'telegram', '钉钉']],
    ['none while loading', [], true, '检测中...', false, []],
    ['none', [], false, '未启用任何渠道', true, []],
    [
      'all disabled',
      channelsFrom([{ id: 'q', channel_type: 'qqbot', enabled: false }]),
      false,
      '未启用任何渠道',
      true,
      [],
    ],
    ['read failed, nothing known', [], false, '无法读取渠道', false, [], true],
    [
      'read failed again, the list of an earlier read kept',
      list,
      false,
      '已启用 3 个渠道',
      false,
      ['飞书', 'telegram', '钉钉'],
      true,
    ],
  ])('%s', (_, channels, loading, value, showSetup, chips, failed = false) => {
    const card = channelsCard(channels, loading, failed);
    expect([card.value, card.showSetup, card.chips.map((c) => c.label)]).toEqual([value, showSetup, chips]);
  });
});

describe('load failure text', () => {
  it.each([
    ['both read', { ai: null, channels: null }, null],
    ['one failed', { ai: null, channels: 'e1' }, 'e1'],
    ['both failed alike', { ai: 'e1', channels: 'e1' }, 'e1'],
    ['both failed differently', { ai: 'e1', channels: 'e2' }, 'e1\ne2'],
  ])('%s', (_, failures, expected) => {
    expect(loadFailureText(failures)).toBe(expected);
  });
});
