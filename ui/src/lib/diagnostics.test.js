import { describe, expect, it } from 'vitest';
import { diagnosticsFailure, getOsDisplayName, summarise, systemRows } from './diagnostics.js';

describe('getOsDisplayName', () => {
  it.each([
    ['linux', 'Linux'],
    ['windows', 'Windows'],
    ['macos', 'macOS'],
    ['freebsd', 'freebsd'],
    ['Linux', 'Linux'],
  ])('%s -> %s', (os, name) => {
    expect(getOsDisplayName(os)).toBe(name);
  });
});

describe('diagnostics', () => {
  it('a failed run becomes one failed result with the error text', () => {
    expect(diagnosticsFailure('Command run_doctor not found')).toEqual({
      name: '诊断执行',
      passed: false,
      message: 'Command run_doctor not found',
      suggestion: '请检查 Quillmar 是否正确安装',
    });
    expect(diagnosticsFailure(new Error('当前页面不在桌面应用内运行，请通过应用启动')).message).toBe(
      'Error: 当前页面不在桌面应用内运行，请通过应用启动',
    );
  });

  it('summarise counts passed and failed', () => {
    expect(summarise([{ passed: true }, { passed: false }, { passed: true }])).toEqual({
      total: 3,
      passed: 2,
      failed: 1,
    });
    expect(summarise([])).toEqual({ total: 0, passed: 0, failed: 0 });
  });
});

describe('systemRows', () => {
  const info = {
    os: 'linux',
    os_version: 'Debian GNU/Linux 12 (bookworm) 6.1.0',
    arch: 'x86_64',
    quillmar_installed: true,
    quillmar_version: '2026.1.15\n',
    node_version: 'v22.16.0\n',
    config_dir: '/home/u/.quillmar',
  };

  it.each([
    [
      'a full answer',
      info,
      {
        os: 'Linux Debian GNU/Linux 12 (bookworm) 6.1.0',
        arch: 'x86_64',
        quillmarInstalled: true,
        quillmar: '2026.1.15\n',
        node: 'v22.16.0\n',
        configDir: '/home/u/.quillmar',
      },
    ],
    [
      'no answer',
      null,
      { os: '--', arch: '', quillmarInstalled: false, quillmar: '未安装', node: '--', configDir: '--' },
    ],
    [
      'installed with an empty version',
      { ...info, quillmar_version: '', node_version: null, config_dir: '' },
      {
        os: 'Linux Debian GNU/Linux 12 (bookworm) 6.1.0',
        arch: 'x86_64',
        quillmarInstalled: true,
        quillmar: '已安装',
        node: '--',
        configDir: '--',
      },
    ],
    [
      'not installed',
      { ...info, quillmar_installed: false, quillmar_version: null },
      {
        os: 'Linux Debian GNU/Linux 12 (bookworm) 6.1.0',
        arch: 'x86_64',
        quillmarInstalled: false,
        quillmar: '未安装',
        node: 'v22.16.0\n',
        configDir: '/home/u/.quillmar',
      },
    ],
  ])('%s', (_, answer, rows) => {
    expect(systemRows(answer)).toEqual(rows);
  });
});
