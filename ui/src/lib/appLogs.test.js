import { describe, expect, it } from 'vitest';
import {
  exportFileName,
  exportLine,
  exportText,
  filterEntries,
  formatArgs,
  formatEntryTime,
  moduleNames,
} from './appLogs.js';

const at = new Date(2026, 0, 2, 9, 5, 3, 7); // local time
const entry = (over) => ({ timestamp: at, level: 'info', module: 'API', message: 'm', args: [], id: 1, ...over });

const circular = {};
circular.self = circular;

describe('exportLine', () => {
  it.each([
    ['no arguments', entry({}), '[09:05:03] [INFO] [API] m'],
    [
      'a text argument keeps its JSON quotes',
      entry({ level: 'debug', args: ['get_logs'] }),
      '[09:05:03] [DEBUG] [API] m ["get_logs"]',
    ],
    [
      'an object argument, compact',
      entry({ args: [{ lines: 50, a: [1, 2] }] }),
      '[09:05:03] [INFO] [API] m [{"lines":50,"a":[1,2]}]',
    ],
    ['an absent argument', entry({ level: 'warn', args: [undefined] }), '[09:05:03] [WARN] [API] m [null]'],
    [
      'an argument that cannot be written as JSON',
      entry({ level: 'error', args: [circular] }),
      '[09:05:03] [ERROR] [API] m [无法序列化]',
    ],
    ['a BigInt argument', entry({ args: [10n] }), '[09:05:03] [INFO] [API] m [无法序列化]'],
  ])('%s', (_, e, line) => {
    expect(exportLine(e)).toBe(line);
  });

  it('joins the lines with a line feed and none after the last; an empty list gives an empty text', () => {
    expect(exportText([entry({ message: 'a' }), entry({ message: 'b', module: 'Testing' })])).toBe(
      '[09:05:03] [INFO] [API] a\n[09:05:03] [INFO] [Testing] b',
    );
    expect(exportText([])).toBe('');
  });
});

describe('formatArgs (screen)', () => {
  it.each([
    [[], ''],
    [['plain text'], 'plain text'],
    [[undefined], 'undefined'],
    [[null], 'null'],
    [[42, 'x', true], '42 x true'],
    [[{ a: { b: 1 } }], '{\n  "a": {\n    "b": 1\n  }\n}'],
    [[[1, 2]], '[\n  1,\n  2\n]'],
    [['ok', circular], '[无法序列化]'],
  ])('%j -> %j', (args, text) => {
    expect(formatArgs(args)).toBe(text);
  });
});

describe('exportFileName', () => {
  it.each([
    ['2026-01-01T23:30:00Z', 'quillmar-helper-logs-2026-01-01.txt'],
    ['2026-01-02T00:10:00+08:00', 'quillmar-helper-logs-2026-01-01.txt'], // after local midnight east of UTC
    ['2026-12-31T12:00:00Z', 'quillmar-helper-logs-2026-12-31.txt'],
  ])('%s -> %s', (iso, name) => {
    expect(exportFileName(new Date(iso))).toBe(name);
  });
});

describe('formatEntryTime', () => {
  it('is local hh:mm:ss with padded milliseconds', () => {
    expect(formatEntryTime(at)).toBe('09:05:03.007');
    expect(formatEntryTime(new Date(2026, 0, 2, 23, 59, 59, 999))).toBe('23:59:59.999');
  });
});

describe('filters', () => {
  const log = [
    entry({ id: 1, module: 'Testing', level: 'info' }),
    entry({ id: 2, module: 'API', level: 'debug' }),
    entry({ id: 3, module: 'App', level: 'error' }),
    entry({ id: 4, module: 'API', level: 'error' }),
    entry({ id: 5, module: 'Testing', level: 'debug' }),
  ];
  const ids = (list) => list.map((e) => e.id);

  it('module names in the order of first appearance', () => {
    expect(moduleNames(log)).toEqual(['Testing', 'API', 'App']);
    expect(moduleNames([])).toEqual([]);
  });

  it.each([
    ['all', 'all', [1, 2, 3, 4, 5]],
    ['error', 'all', [3, 4]],
    ['all', 'API', [2, 4]],
    ['debug', 'Testing', [5]],
    ['warn', 'all', []],
    ['all', 'Gone', []],
  ])('level %s module %s', (level, module, expected) => {
    expect(ids(filterEntries(log, level, module))).toEqual(expected);
  });
});
