import { describe, expect, it } from 'vitest';
import { formatMemory, formatUptime, primaryModelLabel, toKilobytes, toMegabytes } from './format.js';

describe('formatUptime', () => {
  it.each([
    [null, '--'],
    [undefined, '--'],
    [0, '--'],
    [1, '刚刚启动'],
    [59, '刚刚启动'],
    [60, '1 分钟'],
    [3599, '59 分钟'],
    [3600, '1 小时 0 分钟'],
    [90061, '25 小时 1 分钟'],
    [108000, '30 小时 0 分钟'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatUptime(seconds)).toBe(text);
  });
});

describe('memory and download sizes', () => {
  it.each([
    [0, '0.0 MB'],
    [123.456, '123.5 MB'],
    [187.25, '187.3 MB'],
    [0.15, '0.2 MB'],
    [0.04, '0.0 MB'],
    [2048, '2048.0 MB'],
  ])('%s MiB reads %s', (mb, text) => {
    expect(formatMemory(mb)).toBe(text);
  });

  it.each([
    [0, '0.0', '0'],
    [5242880, '5.0', '5120'],
    [10485760, '10.0', '10240'],
    [1572864, '1.5', '1536'],
    [1000, '0.0', '1'],
    [511, '0.0', '0'],
    [512, '0.0', '1'],
  ])('%s bytes are %s MB and %s KB', (bytes, mb, kb) => {
    expect([toMegabytes(bytes), toKilobytes(bytes)]).toEqual([mb, kb]);
  });
});

describe('primary model shown', () => {
  it.each([
    ['deepseek/deepseek-chat', 'deepseek-chat'],
    ['a/b/c', 'b'],
    ['plain-model', 'plain-model'],
    ['provider/', ''],
    ['', ''],
    [null, null],
  ])('%s shows %s', (id, shown) => {
    expect(primaryModelLabel(id)).toBe(shown);
  });
});
