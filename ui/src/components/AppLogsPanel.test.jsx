import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import AppLogsPanel from './AppLogsPanel.jsx';
import { createLogger, logStore } from '../lib/logger.js';

const api = createLogger('API');
const testing = createLogger('Testing');
const app = createLogger('App');

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  window.localStorage.clear();
  logStore.clear();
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
});
