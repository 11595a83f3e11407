// What the overview's cards say, from the page state.

import { primaryModelLabel } from './format.js';

export const channelLabels = {
  feishu: '飞书',
  wecom: '企业微信',
  ddingtalk: '钉钉',
  qqbot: 'QQ',
  whatsapp: 'WhatsApp',
};

export function channelLabel(type) {
  return Object.prototype.hasOwnProperty.call(channelLabels, type) ? channelLabels[type] : type;
}

// The answer of get_ai_config as the overview keeps it; `failed` when the read failed.
export function aiStateFrom(config) {
  const primaryModel = primaryModelLabel(config?.primary_model ?? null);
  const providers = config?.configured_providers;
  return {
    configured: Array.isArray(providers) && providers.length > 0 && config.primary_model != null,
    primaryModel,
    failed: false,
  };
}

// A failed read warns of nothing, but does not claim the service is ready either.
export const AI_STATE_UNREADABLE = { configured: true, primaryModel: '未知模型', failed: true };

// The failure texts of the overview's two reads, null while both worked.
export const NO_FAILURES = { ai: null, channels: null };

// One text for the error box: the same text of both reads is shown once.
export function loadFailureText(failures) {
  const texts = [failures.ai, failures.channels].filter((t) => t !== null && t !== undefined);
  if (texts.length === 0) return null;
  return [...new Set(texts)].join('\n');
}

export function channelsFrom(records) {
  return (Array.isArray(records) ? records : []).map((c) => ({ id: c.id, type: c.channel_type, enabled: c.enabled }));
}

export function modelCard(aiState, loading) {
  const model = aiState?.primaryModel;
  const value = typeof model === 'string' && model !== '' ? model : loading ? '检测中...' : '未配置';
  const configured = aiState?.configured === true;
  return {
    value,
    showSetup: !configured && !loading,
    showReady: configured && !aiState.failed,
  };
}

// With the channel read failed and nothing known, the card claims no channel state at all.
export function channelsCard(channelList, loading, failed = false) {
  const enabled = channelList.filter((c) => c.enabled === true);
  const n = enabled.length;
  const unknown = failed && n === 0;
  let value = '未启用任何渠道';
  if (n > 0) value = `已启用 ${n} 个渠道`;
  else if (unknown) value = '无法读取渠道';
  else if (loading) value = '检测中...';
  return {
    value,
    showSetup: n === 0 && !loading && !unknown,
    chips: enabled.map((c) => ({ id: c.id, label: channelLabel(c.type) })),
  };
}
