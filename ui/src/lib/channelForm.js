// The messaging channels the page edits, and the flat form over a channel's stored settings.

import { DOCS_SITE } from './site.js';

export const channelDefinitions = {
  feishu: {
    name: '飞书',
    fields: [],
    helpText: '飞书配置由安装向导自动完成，无需手动填写。',
  },
  wecom: {
    name: '企业微信',
    fields: [
      { key: 'bot.botId', label: 'Bot ID', type: 'text', placeholder: '企业微信机器人 ID', required: true },
      { key: 'bot.secret', label: 'Secret', type: 'password', placeholder: ' 企业微信机器人 Secret', required: true },
      { key: 'bot.welcomeText', label: '欢迎语', type: 'text', placeholder: '机器人欢迎消息', required: false },
      {
        key: 'bot.streamPlaceholderContent',
        label: '思考提示',
        type: 'text',
        placeholder: '流式思考提示文字',
        required: false,
      },
    ],
    helpText: '从微信开放平台获取机器人 Id 和 secret',
  },
  ddingtalk: {
    name: '钉钉',
    fields: [
      { key: 'clientId', label: 'Client ID', type: 'text', placeholder: '钉钉应用 Client ID', required: true },
      {
        key: 'clientSecret',
        label: 'Client Secret',
        type: 'password',
        placeholder: '钉钉应用 Client Secret',
        required: true,
      },
    ],
    helpText: '从钉钉开放平台获取凭证',
  },
  qqbot: {
    name: 'QQ',
    fields: [
      { key: 'appId', label: 'App ID', type: 'text', placeholder: 'QQ 机器人的 App ID', required: true },
      {
        key: 'clientSecret',
        label: 'App Secret',
        type: 'password',
        placeholder: 'QQ 机器人的 App Secret',
        required: true,
      },
    ],
    helpText: '从QQ 开放平台获取机器人的 App ID 和 App Secret',
  },
};

const TUTORIAL = `${DOCS_SITE}/docs/comm-config`;

export const channelDocLinks = {
  feishu: `${TUTORIAL}#feishu`,
  wecom: `${TUTORIAL}#wecom`,
  ddingtalk: `${TUTORIAL}#dingtalk`,
  qqbot: `${TUTORIAL}#qq`,
};

export const FEISHU_ENTRY_ID = 'quillmar-lark';

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Settings are read and written as own members only: a key named __proto__ is a setting like
// any other, never the object's prototype (which an assignment would set).
function ownValue(target, key) {
  return Object.hasOwn(target, key) ? target[key] : undefined;
}

function putOwn(target, key, value) {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

function leafText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  return String(value);
}

// Walks a stored config: every leaf (a value that is not a non-empty plain object) with its
// path of keys and the dotted form key the page shows it under.
function collectLeaves(value, path, out) {
  for (const [key, child] of Object.entries(value)) {
    const childPath = [...path, key];
    if (isPlainObject(child) && Object.keys(child).length > 0) {
      collectLeaves(child, childPath, out);
    } else {
      out.push({ key: childPath.join('.'), path: childPath, value: child });
    }
  }
  return out;
}

// The form's flat view of a stored config: dotted key -> text. Empty objects show nothing.
export function flattenConfig(config) {
  const values = {};
  if (!isPlainObject(config)) return values;
  for (const leaf of collectLeaves(config, [], [])) {
    if (isPlainObject(leaf.value)) continue;
    putOwn(values, leaf.key, leafText(leaf.value));
  }
  return values;
}

// What a save needs to write untouched settings back as they were stored: the leaves with their
// original values and paths, and the texts the form started from.
export function loadChannelForm(config) {
  const leaves = isPlainObject(config) ? collectLeaves(config, [], []) : [];
  return { values: flattenConfig(config), leaves };
}

function ensureObjects(target, path) {
  let node = target;
  for (const segment of path) {
    if (!isPlainObject(ownValue(node, segment))) putOwn(node, segment, {});
    node = node[segment];
  }
  return node;
}

function setAtPath(target, path, value) {
  putOwn(ensureObjects(target, path.slice(0, -1)), path[path.length - 1], value);
}

// The value of a setting the stored config did not hold: "true" and "false" become booleans.
function newSettingValue(text) {
  if (text === 'true') return true;
  if (text === 'false') return false;
  return text;
}

function editedValue(original, text) {
  if (typeof original === 'boolean' && (text === 'true' || text === 'false')) return text === 'true';
  return text;
}

// Builds the config to store from the form. A setting whose text the user did not change keeps
// its stored value and path (numbers, lists, "true" texts, keys holding "."); an edited one takes
// the text, a stored boolean staying a boolean for "true"/"false"; an emptied one is removed.
// Keys the stored config did not hold are split at "." and nested.
export function buildChannelConfig(form, values) {
  const config = {};
  const { values: initial, leaves } = form ?? { values: {}, leaves: [] };
  // Where two stored settings flatten to the same key, the form shows (and edits) the last.
  const shown = new Map();
  for (const leaf of leaves) if (!isPlainObject(leaf.value)) shown.set(leaf.key, leaf);

  for (const leaf of leaves) {
    const text = ownValue(values, leaf.key);
    if (shown.get(leaf.key) !== leaf || text === ownValue(initial, leaf.key)) {
      setAtPath(config, leaf.path, structuredClone(leaf.value));
    } else if (text !== undefined && text !== '') {
      setAtPath(config, leaf.path, editedValue(leaf.value, text));
    }
  }

  for (const [key, text] of Object.entries(values)) {
    if (shown.has(key)) continue;
    const path = key.split('.');
    if (text === '') ensureObjects(config, path.slice(0, -1));
    else setAtPath(config, path, newSettingValue(text));
  }
  return config;
}

// The argument of `save_channel_config`: the entry as loaded with its config rebuilt from the
// form. A WeCom save always carries the websocket connection mode.
export function buildSavePayload(entry, form, values) {
  const config = buildChannelConfig(form, values);
  // WeCom's fixed settings: the page sets bot.connectionMode, the back end's save sets bot.dm.
  if (entry.channel_type === 'wecom') {
    if (!isPlainObject(config.bot)) config.bot = {};
    config.bot.connectionMode = 'websocket';
  }
  return { channel: { id: entry.id, channel_type: entry.channel_type, enabled: entry.enabled, config } };
}

// The list badge, from the stored config (not the form).
export function isChannelConfigured(entry, feishuStatus) {
  const definition = channelDefinitions[entry.channel_type];
  if (!definition) return entry.enabled;
  if (entry.id === FEISHU_ENTRY_ID) return !!feishuStatus?.configured;
  const required = definition.fields.filter((f) => f.required);
  if (required.length === 0) return entry.enabled;
  const stored = flattenConfig(entry.config);
  return required.some((f) => (stored[f.key] ?? '') !== '');
}

// A field's text counts as filled in once it holds more than white space.
export function isFilledIn(text) {
  return (text ?? '').trim() !== '';
}

// The required fields of a definition that the form leaves empty (blank counts as empty), in
// form order.
export function missingRequiredFields(definition, values) {
  if (!definition) return [];
  return definition.fields.filter((f) => f.required && !isFilledIn(values[f.key]));
}

const RESULT_HEADINGS = {
  test: ['测试成功', '测试失败'],
  clear: ['清空成功', '清空失败'],
  save: ['保存成功', '保存失败'],
};

// The result box's heading names the action that gave the result.
export function resultHeading(result) {
  const [done, failed] = RESULT_HEADINGS[result.action] ?? RESULT_HEADINGS.test;
  return result.success ? done : failed;
}
