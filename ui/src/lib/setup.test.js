import { describe, expect, it } from 'vitest';
import { LOG_LINE_LIMIT, SETUP_ROWS, appendLogLine, failureText, registryFromMirror, rowState } from './setup.js';

describe('rowState', () => {
  it.each([
    ['ready wins over a message', true, { message: '正在安装 Quillmar...', error: null }, 'ready', '已就绪'],
    ['a failure event', false, { message: 'Quillmar 安装失败', error: 'x' }, 'failed', 'Quillmar 安装失败'],
    ['a progress event', false, { message: '正在解压 Node.js...', error: null }, 'running', '正在解压 Node.js...'],
    ['an empty message', false, { message: '', error: null }, 'running', '进行中...'],
    ['no entry', false, undefined, 'waiting', '进行中...'],
  ])('%s', (_, ready, entry, tone, text) => {
    expect(rowState(ready, entry)).toEqual({ tone, text });
  });
});

describe('SETUP_ROWS', () => {
  it('read their flags; Git counts as ready off Windows', () => {
    const status = { node_version_ok: false, git_installed: false, os: 'linux', quillmar_installed: true,
      qq_plugin_installed: false, wecom_plugin_installed: true, ddingtalk_plugin_installed: false };
    expect(SETUP_ROWS.map((r) => [r.id, r.ready(status)])).toEqual([
      ['nodejs', false], ['git', true], ['quillmar', true],
      ['qq-plugin', false], ['wecom-plugin', true], ['ddingtalk-plugin', false],
    ]);
    expect(SETUP_ROWS[1].ready({ git_installed: false, os: 'windows' })).toBe(false);
  });
});

describe('appendLogLine', () => {
  it('keeps the newest lines up to the limit', () => {
    let lines = [];
    for (let i = 1; i <= LOG_LINE_LIMIT; i += 1) lines = appendLogLine(lines, `l${i}`);
    expect(lines).toHaveLength(101);
    lines = appendLogLine(lines, 'l102');
    expect([lines.length, lines[0], lines.at(-1)]).toEqual([101, 'l2', 'l102']);
  });
});

describe('small helpers', () => {
  it.each([
    ['https://registry.example.com', 'https://registry.example.com/'],
    [null, ''],
  ])('registryFromMirror(%s)', (mirror, registry) => expect(registryFromMirror(mirror)).toBe(registry));

  it.each([
    ['plain text', 'Quillmar 安装失败，退出码: Some(1)', 'Quillmar 安装失败，退出码: Some(1)'],
    ['an Error', new Error('boom'), 'boom'],
    ['anything else', 42, '42'],
  ])('failureText of %s', (_, failure, text) => expect(failureText(failure)).toBe(text));
});
