import { describe, expect, it } from 'vitest';
import {
  buildChannelConfig,
  buildSavePayload,
  channelDefinitions,
  flattenConfig,
  isChannelConfigured,
  missingRequiredFields,
  resultHeading,
  loadChannelForm,
} from './channelForm.js';

describe('flattenConfig', () => {
  it.each([
    [
      'nested objects by dotted path',
      { bot: { botId: 'b1', dm: { policy: 'open' } } },
      { 'bot.botId': 'b1', 'bot.dm.policy': 'open' },
    ],
    [
      'booleans, numbers, null and lists as text',
      { on: true, off: false, n: 3, z: null, list: ['a', 'b'] },
      { on: 'true', off: 'false', n: '3', z: '', list: 'a,b' },
    ],
    ['an empty object contributes nothing', { bot: {}, a: 'x' }, { a: 'x' }],
    ['a key holding "." as it is', { 'a.b': 'x' }, { 'a.b': 'x' }],
    ['not an object', null, {}],
    ['a list at the top', ['a'], {}],
  ])('%s', (_, config, expected) => {
    expect(flattenConfig(config)).toEqual(expected);
  });
});

// Loads the stored config into the form, applies the user's edits, and rebuilds what a save stores.
function roundTrip(stored, edits = {}) {
  const form = loadChannelForm(stored);
  return buildChannelConfig(form, { ...form.values, ...edits });
}

describe('save round trip', () => {
  const stored = {
    appId: '1024',
    clientSecret: 's3cret',
    retries: 3,
    ratio: 0.5,
    allowFrom: ['alice', 'bob'],
    groups: [{ id: 1 }],
    markdown: true,
    quiet: false,
    legacy: 'true',
    nothing: null,
    'dotted.key': 7,
    extra: {},
    nested: { depth: 2, 'x.y': 'z', flag: true },
  };

  it.each([
    ['untouched settings come back exactly as stored', stored, {}, stored],
    [
      'an edited field takes the text, the rest stay as stored',
      stored,
      { appId: '2048' },
      { ...stored, appId: '2048' },
    ],
    [
      'an emptied field is removed',
      stored,
      { clientSecret: '' },
      (({ clientSecret: _dropped, ...rest }) => rest)(stored),
    ],
    ['a boolean edited to "false" stays a boolean', stored, { markdown: 'false' }, { ...stored, markdown: false }],
    ['a boolean edited to other text takes the text', stored, { markdown: 'yes' }, { ...stored, markdown: 'yes' }],
    ['a "true" text edited to "false" stays text', stored, { legacy: 'false' }, { ...stored, legacy: 'false' }],
    ['an edited number takes the text', stored, { retries: '5' }, { ...stored, retries: '5' }],
    [
      'an edited key holding "." keeps its path',
      stored,
      { 'dotted.key': '8', 'nested.x.y': 'w' },
      { ...stored, 'dotted.key': '8', nested: { ...stored.nested, 'x.y': 'w' } },
    ],
    ['a new field is nested at its dots', {}, { 'bot.botId': 'b1' }, { bot: { botId: 'b1' } }],
    ['a new "true" or "false" becomes a boolean', {}, { a: 'true', b: 'false' }, { a: true, b: false }],
    ['a new field left empty keeps the objects on its way', {}, { 'bot.welcomeText': '' }, { bot: {} }],
    [
      'two settings under one form key both survive when untouched',
      { 'a.b': 1, a: { b: 2 } },
      {},
      { 'a.b': 1, a: { b: 2 } },
    ],
    [
      'of two settings under one form key, the shown one takes the edit',
      { 'a.b': 1, a: { b: 2 } },
      { 'a.b': '3' },
      { 'a.b': 1, a: { b: '3' } },
    ],
    ['a field typed into a stored empty object', { bot: {} }, { 'bot.botId': 'b1' }, { bot: { botId: 'b1' } }],
  ])('%s', (_, config, edits, expected) => {
    expect(roundTrip(config, edits)).toEqual(expected);
  });

  it('does not change the form or the stored config', () => {
    const config = structuredClone(stored);
    const form = loadChannelForm(config);
    const shown = { ...form.values };
    const saved = buildChannelConfig(form, { ...form.values, 'nested.flag': 'false' });
    saved.allowFrom.push('eve');
    saved.extra.added = 1;
    expect(config).toEqual(stored);
    expect(form.values).toEqual(shown);
  });

  // Settings named __proto__ (as JSON.parse and the bridge deliver them: own members) are
  // settings like any other: they round-trip as own members and touch no prototype.
  it.each([
    [
      'kept when untouched',
      '{"__proto__":{"botToken":"1:x"},"keep":1}',
      {},
      '{"__proto__":{"botToken":"1:x"},"keep":1}',
    ],
    [
      'edited by its dotted key',
      '{"__proto__":{"botToken":"1:x"}}',
      { '__proto__.botToken': '2:y' },
      '{"__proto__":{"botToken":"2:y"}}',
    ],
    ['a leaf of that name', '{"__proto__":"v","a":{"__proto__":3}}', {}, '{"__proto__":"v","a":{"__proto__":3}}'],
    ['typed in as a new field', '{}', { '__proto__.polluted': 'yes' }, '{"__proto__":{"polluted":"yes"}}'],
  ])('a setting named __proto__ is %s', (_, storedText, edits, savedText) => {
    const saved = roundTrip(JSON.parse(storedText), edits);
    expect(JSON.stringify(saved)).toBe(savedText);
    expect(Object.getPrototypeOf(saved)).toBe(Object.prototype);
    expect({}.botToken).toBeUndefined();
    expect({}.polluted).toBeUndefined();
  });

  it('with no loaded form, behaves as a plain unflattening', () => {
    expect(buildChannelConfig(null, { 'a.b': 'x', c: 'true', d: '' })).toEqual({ a: { b: 'x' }, c: true });
  });
});

describe('isChannelConfigured', () => {
  const entry = (id, channel_type, enabled, config = {}) => ({ id, channel_type, enabled, config });
  it.each([
    ['no definition: the enabled flag', entry('telegram', 'telegram', true), null, true],
    ['no definition, not enabled', entry('telegram', 'telegram', false, { botToken: 'x' }), null, false],
    ['Feishu: the status flag', entry('quillmar-lark', 'feishu', true, { appId: 'x' }), { configured: false }, false],
    ['Feishu configured', entry('quillmar-lark', 'feishu', false), { configured: true }, true],
    ['Feishu without a status', entry('quillmar-lark', 'feishu', true), null, false],
    ['QQ enabled without its two settings', entry('qqbot', 'qqbot', true), null, false],
    ['QQ with its app id, even when not enabled', entry('qqbot', 'qqbot', false, { appId: '1' }), null, true],
    ['WeCom with only the bot id', entry('wecom', 'wecom', true, { bot: { botId: 'b' } }), null, true],
    [
      'WeCom with only other settings',
      entry('wecom', 'wecom', true, { bot: { connectionMode: 'websocket', dm: { policy: 'open' } } }),
      null,
      false,
    ],
    ['WeCom with an empty secret', entry('wecom', 'wecom', true, { bot: { secret: '' } }), null, false],
    ['DingTalk with the client secret', entry('ddingtalk', 'ddingtalk', false, { clientSecret: 's' }), null, true],
    ['DingTalk empty', entry('ddingtalk', 'ddingtalk', true), null, false],
  ])('%s', (_, e, feishuStatus, expected) => {
    expect(isChannelConfigured(e, feishuStatus)).toBe(expected);
  });
});

describe('buildSavePayload', () => {
  const save = (entry, edits = {}) => {
    const form = loadChannelForm(entry.config);
    return buildSavePayload(entry, form, { ...form.values, ...edits });
  };

  it.each([
    [
      'WeCom: the fields, the stored extras and the websocket mode',
      {
        id: 'wecom',
        channel_type: 'wecom',
        enabled: true,
        config: { bot: { botId: 'b1', secret: 's1', dm: { policy: 'open' } } },
      },
      { 'bot.welcomeText': '你好', 'bot.streamPlaceholderContent': '思考中' },
      {
        bot: {
          botId: 'b1',
          secret: 's1',
          welcomeText: '你好',
          streamPlaceholderContent: '思考中',
          dm: { policy: 'open' },
          connectionMode: 'websocket',
        },
      },
    ],
    [
      'WeCom with every field empty',
      { id: 'wecom', channel_type: 'wecom', enabled: false, config: {} },
      {},
      { bot: { connectionMode: 'websocket' } },
    ],
    [
      'WeCom whose bot is not an object',
      { id: 'wecom', channel_type: 'wecom', enabled: true, config: { bot: 'x' } },
      { bot: '' },
      { bot: { connectionMode: 'websocket' } },
    ],
    [
      'DingTalk',
      { id: 'ddingtalk', channel_type: 'ddingtalk', enabled: true, config: {} },
      { clientId: 'c1', clientSecret: 'c2' },
      { clientId: 'c1', clientSecret: 'c2' },
    ],
    [
      'QQ, an empty field left out',
      { id: 'qqbot', channel_type: 'qqbot', enabled: true, config: { appId: '1' } },
      { clientSecret: '' },
      { appId: '1' },
    ],
  ])('%s', (_, entry, edits, config) => {
    expect(save(entry, edits)).toEqual({
      channel: { id: entry.id, channel_type: entry.channel_type, enabled: entry.enabled, config },
    });
  });
});

describe('missingRequiredFields', () => {
  const labels = (type, values) => missingRequiredFields(channelDefinitions[type], values).map((f) => f.label);
  it.each([
    ['QQ empty', 'qqbot', {}, ['App ID', 'App Secret']],
    ['QQ with only blanks', 'qqbot', { appId: '  ', clientSecret: '' }, ['App ID', 'App Secret']],
    ['QQ complete', 'qqbot', { appId: '1', clientSecret: 's' }, []],
    ['WeCom: the optional fields do not count', 'wecom', { 'bot.botId': 'b' }, ['Secret']],
    [
      'WeCom complete, optional fields empty',
      'wecom',
      { 'bot.botId': 'b', 'bot.secret': 's', 'bot.welcomeText': '' },
      [],
    ],
    ['DingTalk without the id', 'ddingtalk', { clientSecret: 's' }, ['Client ID']],
    ['Feishu has no fields', 'feishu', {}, []],
  ])('%s', (_, type, values, expected) => {
    expect(labels(type, values)).toEqual(expected);
  });

  it('no definition, nothing required', () => {
    expect(missingRequiredFields(undefined, {})).toEqual([]);
  });
});

describe('resultHeading', () => {
  it.each([
    ['test', true, '测试成功'],
    ['test', false, '测试失败'],
    ['clear', true, '清空成功'],
    ['clear', false, '清空失败'],
    ['save', false, '保存失败'],
  ])('%s, success %s: %s', (action, success, heading) => {
    expect(resultHeading({ action, success })).toBe(heading);
  });
});
