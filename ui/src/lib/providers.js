// Rules of the provider dialog: tutorial links, the dialog's starting state, what it may save,
// the save request it sends and what follows a successful save.

import { isInsideApp, openLink } from './api.js';
import { notifyLinkFailure } from './notices.js';
import { DOCS_SITE } from './site.js';

export const CUSTOM = 'custom';
export const OLLAMA = 'ollama';
export const DEFAULT_OLLAMA_URL = 'http://localhost:11434';
export const DEFAULT_API_TYPE = 'openai-completions';

const DOC_ANCHORS = {
  deepseek: 'deepseek',
  qwen: 'qwen',
  'aliyun-qwen': 'qwen',
  glm: 'zhipu',
  'zhipu-ai': 'zhipu',
  qianfan: 'baidu',
  'baidu-eb': 'baidu',
  doubao: 'volcengine',
  'volc-engine': 'volcengine',
  moonshot: 'moonshot',
  'moonshot-ai': 'moonshot',
  hunyuan: 'hunyuan',
  'tencent-hunyuan': 'hunyuan',
  minimax: 'minimax',
  ollama: 'ollama',
};

export const providerDocLinks = Object.fromEntries(
  Object.entries(DOC_ANCHORS).map(([id, anchor]) => [id, `${DOCS_SITE}/docs/llm-config#${anchor}`]),
);

export function docLinkFor(id) {
  return Object.prototype.hasOwnProperty.call(providerDocLinks, id) ? providerDocLinks[id] : null;
}

// Opens a link in the user's browser; one the system cannot open is shown in a toast.
export function openExternal(url) {
  if (isInsideApp()) {
    openLink(url).catch((error) => notifyLinkFailure(url, error));
  } else {
    window.open(url, '_blank');
  }
}

// The preset an edited provider is saved through: only a preset whose id is the provider's name.
// Any other name keeps its own entry (custom branch), so an edit never rewrites another provider.
export function editSelection(name, presets) {
  return presets.some((p) => p.id === name) ? name : CUSTOM;
}

// The preset whose tutorial an edited provider links to: the first whose id occurs in its name.
export function tutorialSelection(name, presets) {
  const preset = presets.find((p) => name.includes(p.id));
  return preset ? preset.id : CUSTOM;
}

export function initialDialogState(editing, presets) {
  const ollamaEdit = !!editing && editing.name === OLLAMA;
  const modelIds = editing ? editing.models.map((m) => m.id) : [];
  return {
    selectedProviderId: editing ? editSelection(editing.name, presets) : null,
    apiKeyInput: '',
    showApiKey: false,
    customName: editing ? editing.name : '',
    customBaseUrl: editing ? editing.base_url : '',
    customApiType: (editing && editing.models[0]?.api_type) || DEFAULT_API_TYPE,
    customModelInput: '',
    customModelIds: modelIds,
    ollamaBaseUrl: ollamaEdit ? editing.base_url : DEFAULT_OLLAMA_URL,
    ollamaModelInput: '',
    ollamaModelIds: ollamaEdit ? modelIds : [],
  };
}

// The Ollama list that is saved: the rows and the text still in the entry field, trimmed, empties dropped.
export function ollamaEffectiveModels(ids, input) {
  const all = input.trim() !== '' ? [...ids, input] : ids;
  return all.map((m) => m.trim()).filter((m) => m !== '');
}

export function dialogMode(selectedProviderId, selectedPreset) {
  if (selectedProviderId === CUSTOM) return 'custom';
  if (selectedProviderId === OLLAMA) return 'ollama';
  return selectedPreset ? 'preset' : 'none';
}

export function deriveDialog(state, presets, editing) {
  const selectedPreset = presets.find((p) => p.id === state.selectedProviderId) ?? null;
  const mode = dialogMode(state.selectedProviderId, selectedPreset);
  const effective = ollamaEffectiveModels(state.ollamaModelIds, state.ollamaModelInput);
  const needsApiKey = mode !== 'custom' && !!selectedPreset?.requires_api_key;
  const hasApiKeyInput = state.apiKeyInput.trim() !== '';
  let modeReady;
  if (mode === 'custom') {
    modeReady = state.customName !== '' && state.customBaseUrl !== '' && state.customModelIds.length > 0;
  } else if (mode === 'ollama') {
    modeReady = state.ollamaBaseUrl.trim() !== '' && effective.length > 0;
  } else {
    modeReady = !!state.selectedProviderId && (!!editing || !!selectedPreset);
  }
  return {
    selectedPreset,
    mode,
    ollamaEffectiveModels: effective,
    ollamaHasDuplicates: new Set(effective).size !== effective.length,
    needsApiKey,
    hasApiKeyInput,
    canSave: (!needsApiKey || hasApiKeyInput) && modeReady,
  };
}

const INPUT = ['text', 'image'];

function plainModel(id, api, contextWindow, maxTokens) {
  return { id, name: id, api, input: INPUT, contextWindow, maxTokens, reasoning: false, cost: null };
}

function presetModel(m, api) {
  return {
    id: m.id,
    name: m.name,
    api,
    input: INPUT,
    contextWindow: m.context_window || 200000,
    maxTokens: m.max_tokens || 8192,
    reasoning: false,
    cost: null,
  };
}

export const SAVE_ERRORS = {
  customIncomplete: '请填写完整的 Provider 信息和至少一个模型',
  ollamaUrl: '请填写 Ollama 服务地址',
  ollamaModels: '请至少添加一个模型（如 llama3、qwen2、mistral 等）',
  ollamaDuplicates: '模型列表中存在重复项，请检查后再保存',
  nothingSelected: '请选择一个 Provider',
};

// The save_provider arguments for what the dialog holds: {request} or {error}.
export function buildSaveRequest(state, presets) {
  const apiKey = state.apiKeyInput === '' ? null : state.apiKeyInput;
  if (state.selectedProviderId === CUSTOM) {
    if (state.customName === '' || state.customBaseUrl === '' || state.customModelIds.length === 0) {
      return { error: SAVE_ERRORS.customIncomplete };
    }
    return {
      request: {
        providerName: state.customName,
        baseUrl: state.customBaseUrl,
        apiKey,
        apiType: state.customApiType,
        models: state.customModelIds.map((id) => plainModel(id, state.customApiType, 200000, 8192)),
      },
    };
  }
  const preset = presets.find((p) => p.id === state.selectedProviderId);
  if (!preset) return { error: SAVE_ERRORS.nothingSelected };
  const base = { providerName: preset.id, apiKey, apiType: preset.api_type };
  if (preset.id === OLLAMA) {
    const effective = ollamaEffectiveModels(state.ollamaModelIds, state.ollamaModelInput);
    if (state.ollamaBaseUrl.trim() === '') return { error: SAVE_ERRORS.ollamaUrl };
    if (effective.length === 0) return { error: SAVE_ERRORS.ollamaModels };
    if (new Set(effective).size !== effective.length) return { error: SAVE_ERRORS.ollamaDuplicates };
    return {
      request: {
        ...base,
        baseUrl: state.ollamaBaseUrl.trim(),
        models: effective.map((id) => plainModel(id, preset.api_type, 8192, 4096)),
      },
    };
  }
  return {
    request: {
      ...base,
      baseUrl: preset.default_base_url ?? '',
      models: preset.suggested_models.map((m) => presetModel(m, preset.api_type)),
    },
  };
}

export function holdsPrimary(primaryModel, providerName) {
  return typeof primaryModel === 'string' && primaryModel.startsWith(`${providerName}/`);
}

// What follows a successful save: 'first' (set the primary model, then restart), 'restart' or 'none'.
export function afterSaveBranch({ editing, isFirstProvider, primaryModel, editingName, modelCount }) {
  if (!editing && isFirstProvider && modelCount > 0) return 'first';
  if (isFirstProvider || (editing && holdsPrimary(primaryModel, editingName))) return 'restart';
  return 'none';
}

export const RESTART_FAILED = '，但服务重启失败，请手动重启服务';

export const toastTexts = {
  firstApplied: (modelName) => `已添加并自动应用模型: ${modelName}，服务已重启`,
  firstAppliedRestartFailed: (modelName) => `已添加并自动应用模型: ${modelName}${RESTART_FAILED}`,
  restarted: (verb) => `${verb}成功，服务已重启以应用新配置`,
  restartFailed: (verb) => `${verb}成功${RESTART_FAILED}`,
  saved: (verb) => `${verb}成功`,
  switched: '已切换并应用，服务已重启',
  switchedRestartFailed: `已切换${RESTART_FAILED}`,
};
