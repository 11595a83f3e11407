import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  SAVE_ERRORS,
  afterSaveBranch,
  buildSaveRequest,
  deriveDialog,
  docLinkFor,
  initialDialogState,
  openExternal,
  providerDocLinks,
  tutorialSelection,
} from './providers.js';
import { DOCS_SITE } from './site.js';
import { configured, installBridge, presets } from '../test/aiFixtures.js';

afterEach(() => {
  delete window.__QH_IPC__;
});

const adding = (over) => ({ ...initialDialogState(null, presets), ...over });
const M = (id, name, api, contextWindow, maxTokens) => ({
  id,
  name,
  api,
  input: ['text', 'image'],
  contextWindow,
  maxTokens,
  reasoning: false,
  cost: null,
});

describe('buildSaveRequest', () => {
  it.each([
    [
      'preset with key: all suggested models, preset address',
      adding({ selectedProviderId: 'deepseek', apiKeyInput: 'sk-1' }),
      {
        providerName: 'deepseek',
        baseUrl: 'https://api.deepseek.com',
        apiKey: 'sk-1',
        apiType: 'openai-completions',
        models: [
          M('deepseek-chat', 'DeepSeek V3.2', 'openai-completions', 128000, 8192),
          M('deepseek-reasoner', 'DeepSeek V3.2 Reasoning', 'openai-completions', 128000, 8192),
        ],
      },
    ],
    [
      'preset: absent or 0 limits take the defaults',
      adding({ selectedProviderId: 'qwen', apiKeyInput: 'k' }),
      {
        providerName: 'qwen',
        baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
        apiKey: 'k',
        apiType: 'openai-completions',
        models: [
          M('qwen-max', 'Qwen Max', 'openai-completions', 128000, 8192),
          M('qwen-turbo', 'Qwen Turbo', 'openai-completions', 200000, 8192),
        ],
      },
    ],
    [
      'preset without an address sends "", key of blanks sent as typed',
      adding({ selectedProviderId: 'minimax', apiKeyInput: '  ' }),
      {
        providerName: 'minimax',
        baseUrl: '',
        apiKey: '  ',
        apiType: 'anthropic-messages',
        models: [M('MiniMax-M2.5', 'MiniMax M2.5', 'anthropic-messages', 200000, 8192)],
      },
    ],
    [
      'Ollama: trimmed address and names, entry text counts, emptied rows dropped, key null',
      adding({
        selectedProviderId: 'ollama',
        ollamaBaseUrl: ' http://gpu:11434 ',
        ollamaModelIds: [' llama3', '', 'qwen2 '],
        ollamaModelInput: ' mistral ',
      }),
      {
        providerName: 'ollama',
        baseUrl: 'http://gpu:11434',
        apiKey: null,
        apiType: 'openai-completions',
        models: [
          M('llama3', 'llama3', 'openai-completions', 8192, 4096),
          M('qwen2', 'qwen2', 'openai-completions', 8192, 4096),
          M('mistral', 'mistral', 'openai-completions', 8192, 4096),
        ],
      },
    ],
    [
      'custom: name, address and ids untrimmed, empty key null',
      adding({
        selectedProviderId: 'custom',
        customName: ' my-openai',
        customBaseUrl: 'https://api.x.example/v1 ',
        customApiType: 'anthropic-messages',
        customModelIds: [' gpt-4o', 'gpt-4o'],
      }),
      {
        providerName: ' my-openai',
        baseUrl: 'https://api.x.example/v1 ',
        apiKey: null,
        apiType: 'anthropic-messages',
        models: [
          M(' gpt-4o', ' gpt-4o', 'anthropic-messages', 200000, 8192),
          M('gpt-4o', 'gpt-4o', 'anthropic-messages', 200000, 8192),
        ],
      },
    ],
  ])('%s', (_what, state, request) => {
    expect(buildSaveRequest(state, presets)).toEqual({ request });
  });

  it.each([
    [
      'custom without models',
      adding({ selectedProviderId: 'custom', customName: 'a', customBaseUrl: 'b' }),
      SAVE_ERRORS.customIncomplete,
    ],
    [
      'custom without name',
      adding({ selectedProviderId: 'custom', customBaseUrl: 'b', customModelIds: ['m'] }),
      SAVE_ERRORS.customIncomplete,
    ],
    [
      'Ollama blank address',
      adding({ selectedProviderId: 'ollama', ollamaBaseUrl: '  ', ollamaModelIds: ['a'] }),
      SAVE_ERRORS.ollamaUrl,
    ],
    [
      'Ollama only blank rows',
      adding({ selectedProviderId: 'ollama', ollamaModelIds: ['  '], ollamaModelInput: ' ' }),
      SAVE_ERRORS.ollamaModels,
    ],
    [
      'Ollama duplicates after trimming',
      adding({ selectedProviderId: 'ollama', ollamaModelIds: [' llama3', 'llama3 '] }),
      SAVE_ERRORS.ollamaDuplicates,
    ],
    [
      'Ollama entry text equal to a row',
      adding({ selectedProviderId: 'ollama', ollamaModelIds: ['llama3'], ollamaModelInput: 'llama3' }),
      SAVE_ERRORS.ollamaDuplicates,
    ],
    ['nothing selected', adding({}), SAVE_ERRORS.nothingSelected],
    [
      'a preset the list no longer holds',
      adding({ selectedProviderId: 'glm', apiKeyInput: 'k' }),
      SAVE_ERRORS.nothingSelected,
    ],
  ])('refuses: %s', (_what, state, error) => {
    expect(buildSaveRequest(state, presets)).toEqual({ error });
  });
});

describe('editing picks a preset only by exact id', () => {
  it.each([
    // name, selected, tutorial anchor or null, saved under
    ['deepseek', 'deepseek', 'deepseek', 'deepseek'],
    ['my-deepseek-proxy', 'custom', 'deepseek', 'my-deepseek-proxy'],
    ['aliyun-qwen', 'custom', 'qwen', 'aliyun-qwen'],
    ['ollama-remote', 'custom', 'ollama', 'ollama-remote'],
    ['openrouter', 'custom', null, 'openrouter'],
  ])('%s', (name, selected, anchor, savedAs) => {
    const provider = configured(name, ['m1', 'm2'], { has_api_key: true, api_type: 'anthropic-messages' });
    const state = initialDialogState(provider, presets);
    expect(state.selectedProviderId).toBe(selected);
    const link = docLinkFor(tutorialSelection(name, presets));
    expect(link).toBe(anchor ? `${DOCS_SITE}/docs/llm-config#${anchor}` : null);
    const { request } = buildSaveRequest({ ...state, apiKeyInput: selected === 'custom' ? '' : 'sk-new' }, presets);
    expect(request.providerName).toBe(savedAs);
    if (selected === 'custom') {
      expect(request).toMatchObject({ baseUrl: provider.base_url, apiKey: null, apiType: 'anthropic-messages' });
      expect(request.models.map((m) => [m.id, m.name])).toEqual([
        ['m1', 'm1'],
        ['m2', 'm2'],
      ]);
    }
  });

  it('starts an "ollama" edit with its address and models, others with the defaults', () => {
    const ollama = initialDialogState(configured('ollama', ['llama3'], { base_url: 'http://gpu:11434' }), presets);
    expect(ollama).toMatchObject({
      selectedProviderId: 'ollama',
      ollamaBaseUrl: 'http://gpu:11434',
      ollamaModelIds: ['llama3'],
    });
    const other = initialDialogState(configured('ollama-remote', ['x']), presets);
    expect(other).toMatchObject({
      ollamaBaseUrl: 'http://localhost:11434',
      ollamaModelIds: [],
      customApiType: 'openai-completions',
    });
    expect(initialDialogState(null, presets)).toMatchObject({
      selectedProviderId: null,
      customName: '',
      customModelIds: [],
    });
  });
});

describe('canSave', () => {
  const editing = (name) => configured(name, ['m'], { has_api_key: true });
  it.each([
    ['nothing selected', adding({}), null, false],
    ['preset without key', adding({ selectedProviderId: 'deepseek' }), null, false],
    ['preset with a key of blanks', adding({ selectedProviderId: 'deepseek', apiKeyInput: '  ' }), null, false],
    ['preset with a key', adding({ selectedProviderId: 'deepseek', apiKeyInput: 'k' }), null, true],
    ['Ollama without models', adding({ selectedProviderId: 'ollama' }), null, false],
    [
      'Ollama with text in the entry field',
      adding({ selectedProviderId: 'ollama', ollamaModelInput: 'x' }),
      null,
      true,
    ],
    [
      'Ollama with a blank address',
      adding({ selectedProviderId: 'ollama', ollamaBaseUrl: ' ', ollamaModelIds: ['x'] }),
      null,
      false,
    ],
    ['custom incomplete', adding({ selectedProviderId: 'custom', customName: 'a', customBaseUrl: 'b' }), null, false],
    [
      'custom complete, no key',
      adding({ selectedProviderId: 'custom', customName: 'a', customBaseUrl: 'b', customModelIds: ['m'] }),
      null,
      true,
    ],
    [
      'edited preset with a stored key but none typed',
      initialDialogState(editing('deepseek'), presets),
      editing('deepseek'),
      false,
    ],
    [
      'edited custom provider, key left empty',
      initialDialogState(editing('my-deepseek-proxy'), presets),
      editing('my-deepseek-proxy'),
      true,
    ],
  ])('%s', (_what, state, edited, canSave) => {
    expect(deriveDialog(state, presets, edited).canSave).toBe(canSave);
  });
});

describe('afterSaveBranch', () => {
  it.each([
    [{ editing: false, isFirstProvider: true, primaryModel: null, editingName: null, modelCount: 2 }, 'first'],
    [{ editing: false, isFirstProvider: true, primaryModel: null, editingName: null, modelCount: 0 }, 'restart'],
    [
      {
        editing: false,
        isFirstProvider: false,
        primaryModel: 'deepseek/deepseek-chat',
        editingName: null,
        modelCount: 1,
      },
      'none',
    ],
    [
      {
        editing: true,
        isFirstProvider: false,
        primaryModel: 'deepseek/deepseek-chat',
        editingName: 'deepseek',
        modelCount: 1,
      },
      'restart',
    ],
    [
      {
        editing: true,
        isFirstProvider: false,
        primaryModel: 'deepseek-proxy/x',
        editingName: 'deepseek',
        modelCount: 1,
      },
      'none',
    ],
    [{ editing: true, isFirstProvider: false, primaryModel: null, editingName: 'deepseek', modelCount: 1 }, 'none'],
  ])('%o -> %s', (ctx, branch) => {
    expect(afterSaveBranch(ctx)).toBe(branch);
  });
});

describe('tutorial links', () => {
  it('map every id and alias to its anchor of the tutorial page', () => {
    expect(Object.keys(providerDocLinks)).toHaveLength(15);
    expect(docLinkFor('zhipu-ai')).toBe(`${DOCS_SITE}/docs/llm-config#zhipu`);
    expect(docLinkFor('volc-engine')).toBe(`${DOCS_SITE}/docs/llm-config#volcengine`);
    expect(docLinkFor('custom')).toBeNull();
    expect(docLinkFor('constructor')).toBeNull();
  });

  it('open through the shell inside the program, a new window outside', async () => {
    const calls = installBridge({});
    openExternal('https://a.example/');
    expect(calls).toEqual([['shell:open', { path: 'https://a.example/' }]]);
    delete window.__QH_IPC__;
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    openExternal('https://b.example/');
    expect(open).toHaveBeenCalledWith('https://b.example/', '_blank');
  });
});
