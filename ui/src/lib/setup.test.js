import { describe, expect, it } from 'vitest';
import { LOG_LINE_LIMIT, SETUP_ROWS, appendLogLine, registryFromMirror, rowState, setupRowStates } from './setup.js';

describe('rowState', () => {
  it.each([
    ['ready wins over a message', true, { message: '正在安装 Quillmar...', error: null }, 'ready', '已就绪'],
    ['a failure event', false, { message: 'Quillmar 安装失败', error: 'x' }, 'failed', 'Quillmar 安装失败'],
    ['a progress event', false, { message: '正在解压 Node.js...', error: null }, 'running', '正在解压 Node.js...'],
    ['an empty message', false, { message: '', error: null }, 'running', '进行中...'],
    ['no entry', false, undefined, 'waiting', '进行中...'],
    ['a step the run went past', false, { message: 'Node.js 安装成功', error: null }, 'done', 'Node.js 安装成功', true],
    ['a failure of a step it went past', false, { message: '资源未找到', error: 'x' }, 'failed', '资源未找到', true],
  ])('%s', (_, ready, entry, tone, text, passed = false) => {
    expect(rowState(ready, entry, passed)).toEqual({ tone, text });
  });
});

describe('row states after a failed run', () => {
  const nothingReady = {
    node_version_ok: false,
    git_installed: false,
    os: 'windows',
    quillmar_installed: false,
    qq_plugin_installed: false,
    wecom_plugin_installed: false,
    ddingtalk_plugin_installed: false,
  };
  const ok = (step, message) => ({ [step]: { step, message, error: null } });
  const failed = (step, message) => ({ [step]: { step, message, error: 'e' } });
  const tones = (progress, status = nothingReady) =>
    Object.values(setupRowStates(status, progress, true)).map((s) => `${s.tone}:${s.text}`);

  it.each([
    [
      'stopped in Node.js without a failure event',
      ok('nodejs', '正在解压 Node.js...'),
      [
        'failed:安装未完成',
        'waiting:等待安装',
        'waiting:等待安装',
        'waiting:等待安装',
        'waiting:等待安装',
        'waiting:等待安装',
      ],
    ],
    [
      'a Git failure event after Node.js',
      { ...ok('nodejs', 'Node.js 安装成功'), ...failed('git', '资源未找到') },
      [
        'done:Node.js 安装成功',
        'failed:资源未找到',
        'waiting:等待安装',
        'waiting:等待安装',
        'waiting:等待安装',
        'waiting:等待安装',
      ],
    ],
    [
      'failed in the configuration, a step without a row',
      {
        ...ok('nodejs', 'Node.js 已就绪'),
        ...ok('git', 'Git 已就绪'),
        ...ok('quillmar', 'Quillmar 安装完成'),
        ...failed('config', '配置初始化失败'),
      },
      [
        'done:Node.js 已就绪',
        'done:Git 已就绪',
        'done:Quillmar 安装完成',
        'waiting:等待安装',
        'waiting:等待安装',
        'waiting:等待安装',
      ],
    ],
    [
      'the plugins failed: each plugin row that is not ready',
      {
        ...ok('quillmar', 'Quillmar 已就绪'),
        ...ok('shell', '正在配置终端命令行支持...'),
        ...failed('plugins', '预置插件安装失败，请重试'),
      },
      [
        'waiting:等待安装',
        'waiting:等待安装',
        'done:Quillmar 已就绪',
        'failed:预置插件安装失败，请重试',
        'ready:已就绪',
        'failed:预置插件安装失败，请重试',
      ],
      { ...nothingReady, wecom_plugin_installed: true },
    ],
  ])('%s', (_, progress, expected, status) => {
    expect(tones(progress, status)).toEqual(expected);
  });

  it('no run failed: the rows of a run in progress, only the step it is in running', () => {
    const states = setupRowStates(nothingReady, ok('nodejs', 'Node.js 安装成功'), false);
    expect([states.nodejs.tone, states['qq-plugin'].text]).toEqual(['running', '进行中...']);
    const later = setupRowStates(
      nothingReady,
      { ...ok('nodejs', 'Node.js 安装成功'), ...ok('quillmar', '正在安装 Quillmar (1/5)...') },
      false,
    );
    expect([later.nodejs.tone, later.git.tone, later.quillmar.tone]).toEqual(['done', 'waiting', 'running']);
  });
});

describe('SETUP_ROWS', () => {
  it('read their flags; Git counts as ready off Windows', () => {
    const status = {
      node_version_ok: false,
      git_installed: false,
      os: 'linux',
      quillmar_installed: true,
      qq_plugin_installed: false,
      wecom_plugin_installed: true,
      ddingtalk_plugin_installed: false,
    };
    expect(SETUP_ROWS.map((r) => [r.id, r.ready(status)])).toEqual([
      ['nodejs', false],
      ['git', true],
      ['quillmar', true],
      ['qq-plugin', false],
      ['wecom-plugin', true],
      ['ddingtalk-plugin', false],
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
});
