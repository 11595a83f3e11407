import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import AppLogsPanel from './AppLogsPanel.jsx';
import { createLogger, logStore } from '../lib/logger.js';
import { fakeLayout } from '../test/layout.js';

const api = createLogger('API');
const testing = createLogger('Testing');
const app = createLogger('App');

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  window.localStorage.clear();
  logStore.clear();
  fakeLayout();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const count = () => screen.getByTestId('app-logs-count').textContent;
const moduleChoices = () => Array.from(screen.getByTestId('app-logs-module').options).map((o) => o.textContent);

describe('AppLogsPanel', () => {
  it('follows the store, filters by level and module, and offers modules in order of appearance', () => {
    testing.info('first');
    api.debug('📡 调用 API: get_service_status');
    render(<AppLogsPanel />);
    expect(count()).toBe('(2 条)');
    act(() => {
      app.error('boom', { code: 1 });
      api.error('❌ API 错误: x', 'bad');
    });
    expect(count()).toBe('(4 条)');
    expect(moduleChoices()).toEqual(['所有模块', 'Testing', 'API', 'App']);

    fireEvent.change(screen.getByTestId('app-logs-level'), { target: { value: 'error' } });
    expect(count()).toBe('(2 条)');
    fireEvent.change(screen.getByTestId('app-logs-module'), { target: { value: 'API' } });
    expect(count()).toBe('(1 条)');
    expect(screen.getByText('❌ API 错误: x')).toBeTruthy();
    expect(screen.getByText('bad')).toBeTruthy(); // a text argument without quotes
  });

  it('clearing keeps the module filter; new lines of that module show again', () => {
    testing.info('t1');
    api.info('a1');
    render(<AppLogsPanel />);
    fireEvent.change(screen.getByTestId('app-logs-module'), { target: { value: 'API' } });
    fireEvent.click(screen.getByTitle('清除日志'));
    expect(logStore.getAll()).toEqual([]);
    expect(screen.getByText('暂无日志')).toBeTruthy();
    act(() => {
      testing.info('t2');
      api.info('a2');
    });
    expect(screen.getAllByTestId('app-log-row').map((r) => r.textContent)).toEqual([expect.stringContaining('a2')]);
  });

  it('exports the shown lines as a text download named by the UTC date', async () => {
    const blobs = [];
    let clicked = null;
    URL.createObjectURL = vi.fn((b) => {
      blobs.push(b);
      return 'blob:test/1';
    });
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
      clicked = { href: this.href, download: this.download };
    });
    api.debug('📡 调用 API: get_logs', { lines: 50 });
    testing.info('hidden');
    render(<AppLogsPanel />);
    fireEvent.change(screen.getByTestId('app-logs-module'), { target: { value: 'API' } });
    fireEvent.click(screen.getByTitle('导出日志'));
    expect(clicked.download).toMatch(/^quillmar-helper-logs-\d{4}-\d{2}-\d{2}\.txt$/);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:test/1');
    expect(blobs[0].type).toBe('text/plain');
    const text = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsText(blobs[0]);
    });
    expect(text).toMatch(/^\[\d{2}:\d{2}:\d{2}\] \[DEBUG\] \[API\] 📡 调用 API: get_logs \[\{"lines":50\}\]$/);
  });

  it('the header toggles the body; the controls do not', () => {
    render(<AppLogsPanel />);
    fireEvent.click(screen.getByTestId('app-logs-level'));
    expect(screen.queryByTestId('app-logs-list')).toBeTruthy();
    fireEvent.click(screen.getByText('应用日志'));
    expect(screen.queryByTestId('app-logs-list')).toBeNull();
    expect(screen.queryByTestId('app-logs-level')).toBeNull();
  });

  it('draws only the rows in view, and a new entry adds its row without redrawing the others', () => {
    for (let i = 0; i < 1000; i += 1) {
      const [level, module] = i % 10 === 0 ? ['error', 'App'] : ['debug', 'API'];
      logStore.add({ timestamp: new Date(), level, module, message: `line ${i}`, args: [] });
    }
    render(<AppLogsPanel />);
    const rows = () => screen.getAllByTestId('app-log-row');
    // the debug lines past their cap are gone, every error stays
    expect(count()).toBe('(600 条)');
    // 320 px of 32 px rows, plus the overscan on both sides
    expect(rows().length).toBeLessThanOrEqual(10 + 2 * 8 + 1);
    expect(rows().at(-1).textContent).toContain('line 999');

    const before = new Map(rows().map((r) => [r.textContent, r]));
    const added = [];
    const watcher = new MutationObserver((records) => records.forEach((r) => added.push(...r.addedNodes)));
    watcher.observe(screen.getByTestId('app-logs-list'), { childList: true, subtree: true });
    act(() => api.debug('line 1000'));
    watcher.takeRecords().forEach((r) => added.push(...r.addedNodes));
    watcher.disconnect();
    expect(rows().at(-1).textContent).toContain('line 1000');
    expect(added.length).toBeLessThanOrEqual(2);
    const kept = rows().filter((r) => before.get(r.textContent) === r);
    expect(kept.length).toBe(rows().length - 1);
  }, 20000);
});
