// Presets and overviews as the back end answers them, for the AI page's tests.

import { refusalOf } from './fakeBridge.js';

export const presets = [
  {
    id: 'qwen',
    name: 'Qwen (通义千问)',
    default_base_url: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    api_type: 'openai-completions',
    suggested_models: [
      {
        id: 'qwen-max',
        name: 'Qwen Max',
        description: '最强大版本',
        context_window: 128000,
        max_tokens: 8192,
        recommended: true,
      },
      {
        id: 'qwen-turbo',
        name: 'Qwen Turbo',
        description: null,
        context_window: 0,
        max_tokens: null,
        recommended: false,
      },
    ],
    requires_api_key: true,
    docs_url: null,
  },
  {
    id: 'deepseek',
    name: 'DeepSeek',
    default_base_url: 'https://api.deepseek.com',
    api_type: 'openai-completions',
    suggested_models: [
      {
        id: 'deepseek-chat',
        name: 'DeepSeek V3.2',
        description: null,
        context_window: 128000,
        max_tokens: 8192,
        recommended: true,
      },
      {
        id: 'deepseek-reasoner',
        name: 'DeepSeek V3.2 Reasoning',
        description: null,
        context_window: 128000,
        max_tokens: 8192,
        recommended: false,
      },
    ],
    requires_api_key: true,
    docs_url: null,
  },
  {
    id: 'minimax',
    name: 'MiniMax',
    default_base_url: null,
    api_type: 'anthropic-messages',
    suggested_models: [
      {
        id: 'MiniMax-M2.5',
        name: 'MiniMax M2.5',
        description: null,
        context_window: 200000,
        max_tokens: 8192,
        recommended: true,
      },
    ],
    requires_api_key: true,
    docs_url: null,
  },
  {
    id: 'ollama',
    name: 'Ollama (本地)',
    default_base_url: 'http://localhost:11434',
    api_type: 'openai-completions',
    suggested_models: [],
    requires_api_key: false,
    docs_url: null,
  },
];

export function model(provider, id, extra = {}) {
  return {
    full_id: `${provider}/${id}`,
    id,
    name: extra.name ?? id,
    api_type: extra.api_type ?? null,
    context_window: null,
    max_tokens: null,
    is_primary: !!extra.is_primary,
  };
}

export function configured(name, modelIds, extra = {}) {
  return {
    name,
    base_url: extra.base_url ?? `https://${name}.example/v1`,
    api_key_masked: extra.has_api_key ? 'sk-a...wxyz' : null,
    has_api_key: !!extra.has_api_key,
    models: modelIds.map((id) => model(name, id, { api_type: extra.api_type, is_primary: extra.primary === id })),
  };
}

// A stand-in for the shell's internal bridge object: answers from a table (an entry may be a
// function of the arguments), records the calls in order; refuses a name the program does not serve.
export function installBridge(answers = {}) {
  const calls = [];
  window.__QH_IPC__ = {
    invoke(name, args) {
      calls.push([name, args]);
      const refused = refusalOf(name);
      if (refused) return Promise.reject(refused);
      const a = answers[name];
      if (typeof a === 'function') return Promise.resolve().then(() => a(args));
      return a && 'fail' in a ? Promise.reject(a.fail) : Promise.resolve(a ? a.ok : null);
    },
    listen: () => Promise.resolve(() => {}),
  };
  return calls;
}
