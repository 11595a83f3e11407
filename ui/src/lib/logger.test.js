import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LogStore, createLogger, getModuleColor, logStore, setLogLevel } from './logger.js';

beforeEach(() => {
  window.localStorage.clear();
  logStore.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe('threshold', () => {
  it('drops lines below LOG_LEVEL from console and store alike', () => {
    window.localStorage.setItem('LOG_LEVEL', 'warn');
    const log = createLogger('App');
    log.debug('d');
    log.info('i');
    log.warn('w');
    log.error('e');
    expect(logStore.getAll().map((e) => e.level)).toEqual(['warn', 'error']);
    expect(console.log).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledTimes(1);
  });

  it.each([[null], ['verbose'], ['WARN']])('counts %s as debug', (value) => {
    if (value !== null) setLogLevel(value);
    createLogger('App').debug('x');
    expect(logStore.getAll()).toHaveLength(1);
  });

  it('reads the threshold afresh on every line', () => {
    const log = createLogger('App');
    log.info('a');
    window.localStorage.setItem('LOG_LEVEL', 'error');
    log.info('b');
    expect(logStore.getAll().map((e) => e.message)).toEqual(['a']);
  });
});

describe('console line', () => {
  it('has the styled format and passes extra values on', () => {
    const extra = { a: 1 };
    createLogger('Unknown').warn('hello', extra, 2);
    const [format, time, tag, blank, msg, ...rest] = console.warn.mock.calls[0];
    expect(format).toMatch(/^%c\d{2}:\d{2}:\d{2}\.\d{3} %c\[Unknown\]%c %chello$/);
    expect(time).toBe('color: #666');
    expect(tag).toBe('color: #94a3b8; font-weight: bold');
    expect(blank).toBe('');
    expect(msg).toBe('color: #facc15; font-weight: bold');
    expect(rest).toEqual([extra, 2]);
    expect(getModuleColor('API')).toBe('#fbbf24');
  });

  it('stores the entry fields in order with the values themselves', () => {
    const value = { deep: true };
    createLogger('AI').action('点击', value);
    createLogger('AI').info('plain');
    const [first, second] = logStore.getAll();
    expect(Object.keys(first)).toEqual(['timestamp', 'level', 'module', 'message', 'args', 'id']);
    expect(first.message).toBe('👆 用户操作: 点击');
    expect(first.args[0]).toBe(value);
    expect(second.args).toEqual([]);
  });

  it('writes the shorthand prefixes at their levels', () => {
    const log = createLogger('API');
    log.apiCall('get_config', undefined);
    log.apiResponse('get_config', 1);
    log.apiError('get_config', 'boom');
    log.state('x', 2);
    expect(logStore.getAll().map((e) => [e.level, e.message])).toEqual([
      ['debug', '📡 调用 API: get_config'],
      ['debug', '✅ API 响应: get_config'],
      ['error', '❌ API 错误: get_config'],
      ['debug', '📊 状态变化: x'],
    ]);
    expect(logStore.getAll()[0].args).toEqual([undefined]);
  });
});

describe('LogStore', () => {
  it('keeps the last 500 and never reuses ids, not even after clear', () => {
    const store = new LogStore();
    for (let i = 0; i < 501; i += 1) store.add({ message: String(i) });
    expect(store.getAll()).toHaveLength(500);
    expect(store.getAll()[0].id).toBe(2);
    expect(store.getAll()[499].id).toBe(501);
    store.clear();
    store.add({ message: 'next' });
    expect(store.getAll()[0].id).toBe(502);
  });

  it('keeps warnings and errors under their own cap, however many debug lines follow', () => {
    const store = new LogStore();
    store.add({ level: 'error', message: 'first error' });
    store.add({ level: 'warn', message: 'first warning' });
    // an hour of status polls: far more routine lines than the cap
    for (let i = 0; i < 2400; i += 1) store.add({ level: i % 7 ? 'debug' : 'info', message: `poll ${i}` });
    store.add({ level: 'error', message: 'late error' });
    const all = store.getAll();
    expect(all).toHaveLength(503);
    expect(all.filter((e) => e.level === 'error' || e.level === 'warn').map((e) => e.message)).toEqual([
      'first error',
      'first warning',
      'late error',
    ]);
    expect(all.filter((e) => e.level === 'debug' || e.level === 'info')).toHaveLength(500);
    expect(all.map((e) => e.id)).toEqual([...all.map((e) => e.id)].sort((a, b) => a - b));

    // past their own cap the oldest warnings and errors go, and no routine line goes for them
    for (let i = 0; i < 600; i += 1) store.add({ level: i % 2 ? 'warn' : 'error', message: `problem ${i}` });
    const after = store.getAll();
    const problems = after.filter((e) => e.level === 'error' || e.level === 'warn');
    expect(problems).toHaveLength(500);
    expect(problems[0].message).toBe('problem 100');
    expect(after.length - problems.length).toBe(500);
    store.clear();
    store.add({ level: 'error', message: 'x' });
    for (let i = 0; i < 501; i += 1) store.add({ level: 'debug', message: 'd' });
    expect(store.getAll()).toHaveLength(501);
  });

  it('hands the same frozen snapshot until the next change', () => {
    const store = new LogStore();
    store.add({ level: 'info', message: 'a' });
    const first = store.snapshot();
    expect(store.snapshot()).toBe(first);
    expect(Object.isFrozen(first)).toBe(true);
    store.add({ level: 'info', message: 'b' });
    expect(store.snapshot()).not.toBe(first);
    expect(store.snapshot().map((e) => e.message)).toEqual(['a', 'b']);
    expect(first).toHaveLength(1);
  });

  it('holds a listener once and hands out copies', () => {
    const store = new LogStore();
    const listener = vi.fn();
    const remove = store.subscribe(listener);
    store.subscribe(listener);
    const before = store.getAll();
    store.add({ message: 'a' });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(before).toHaveLength(0);
    remove();
    store.add({ message: 'b' });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('lets a listener see the new state', () => {
    const store = new LogStore();
    let seen = -1;
    store.subscribe(() => {
      seen = store.getAll().length;
    });
    store.add({ message: 'a' });
    expect(seen).toBe(1);
  });
});

describe('globals', () => {
  it('puts setLogLevel and logStore on the window', () => {
    expect(window.logStore).toBe(logStore);
    window.setLogLevel('info');
    expect(window.localStorage.getItem('LOG_LEVEL')).toBe('info');
    expect(console.log).toHaveBeenCalledWith('%c日志级别已设置为: info', 'color: #4ade80; font-weight: bold');
    expect(logStore.getAll()).toHaveLength(0);
  });
});
