import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import Advanced from './Advanced.jsx';
import { logStore } from '../lib/logger.js';

const cardProps = [];
vi.mock('../components/ServiceStatusCard.jsx', () => ({
  default: (props) => {
    cardProps.push(props);
    return <div data-testid="status-card" />;
  },
}));

function installBridge(answers) {
  const calls = [];
  window.__QH_IPC__ = {
    invoke: (name, args) => {
      calls.push([name, args]);
      const a = answers[name];
      return typeof a === 'function' ? a(args) : Promise.resolve(a ?? null);
    },
    listen: () => Promise.resolve(() => {}),
  };
  return calls;
}

const STATUS = { running: false, pid: null, port: 18789, uptime_seconds: null, memory_mb: null, cpu_percent: null };

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  logStore.clear();
  cardProps.length = 0;
});

afterEach(() => {
  cleanup();
  delete window.__QH_IPC__;
});

describe('Advanced', () => {
  it('passes the status to the detailed card and colours the tail lines', async () => {
    installBridge({
      get_service_status: STATUS,
      get_logs: ['a INFO b', 'x error y', 'Warning: z', 'plain'],
      get_system_info: null,
    });
    render(<Advanced />);
    await act(async () => {});
    expect(cardProps[0]).toEqual({ status: null, loading: true, variant: 'detailed' });
    expect(cardProps.at(-1)).toEqual({ status: STATUS, loading: false, variant: 'detailed' });
    const colours = screen.getAllByTestId('service-log-line').map((e) => e.style.color);
    expect(colours).toEqual(['rgb(21, 128, 61)', 'rgb(185, 28, 28)', 'rgb(161, 98, 7)', 'rgb(75, 85, 99)']);
    await waitFor(() => expect(screen.getByTestId('service-log-count').textContent).toBe('(4 行)'));
  });

  it('the header closes the card but its controls do not; the count stays; clear needs no confirmation', async () => {
    const calls = installBridge({
      get_service_status: STATUS,
      get_logs: ['one', 'two'],
      clear_service_logs: '已清空 2 个日志文件',
    });
    render(<Advanced />);
    await act(async () => {});
    fireEvent.click(screen.getByText('自动刷新'));
    await act(async () => {});
    expect(screen.getByTestId('service-log-area')).toBeTruthy();
    expect(calls.filter(([n]) => n === 'get_logs')).toHaveLength(2); // switching auto refresh fetches once more
    const texts = () => screen.queryAllByTestId('service-log-line').map((e) => e.textContent);
    // Closed and opened again, the card draws the tail it holds.
    fireEvent.click(screen.getByText('服务运行日志'));
    fireEvent.click(screen.getByText('服务运行日志'));
    expect(texts()).toEqual(['one', 'two']);

    await act(async () => fireEvent.click(screen.getByTitle('清空服务日志')));
    expect(calls.some(([n]) => n === 'clear_service_logs')).toBe(true);
    expect(screen.getByText('暂无日志，请先启动服务')).toBeTruthy();
    expect(texts()).toEqual([]);
    await waitFor(() => expect(screen.getByTestId('service-log-count').textContent).toBe('(0 行)'));

    fireEvent.click(screen.getByText('服务运行日志'));
    expect(screen.queryByTestId('service-log-area')).toBeNull();
    expect(screen.queryByTitle('刷新日志')).toBeNull();
    expect(screen.getByTestId('service-log-count').textContent).toBe('(0 行)');
  });

  it('outside the desktop application: no calls, the empty tail and the stopped card', async () => {
    render(<Advanced />);
    await act(async () => {});
    expect(cardProps.at(-1)).toEqual({ status: null, loading: false, variant: 'detailed' });
    expect(screen.getByText('暂无日志，请先启动服务')).toBeTruthy();
  });

  it('unchanged answers draw nothing; a moving tail keeps its rows, with new text nodes, and a growing one adds a row', async () => {
    vi.useFakeTimers();
    window.localStorage.setItem('LOG_LEVEL', 'info'); // the polls' debug entries would redraw the page log panel
    try {
      let lines = Array.from({ length: 50 }, (_, i) => `line ${i}`);
      installBridge({
        get_service_status: () => Promise.resolve({ ...STATUS }),
        get_logs: () => Promise.resolve([...lines]),
      });
      render(<Advanced />);
      await act(async () => vi.advanceTimersByTimeAsync(5000));
      const cardsBefore = cardProps.length;
      const before = screen.getAllByTestId('service-log-line');
      const textsBefore = before.map((e) => e.firstChild);
      await act(async () => vi.advanceTimersByTimeAsync(30000));
      expect(cardProps.length).toBe(cardsBefore);
      expect(screen.getAllByTestId('service-log-line').every((e, i) => e === before[i])).toBe(true);
      expect(before.every((e, i) => e.firstChild === textsBefore[i])).toBe(true);

      // At the tail's length the same 50 rows show the lines moved on by one.
      lines = [...lines.slice(1), 'line 50'];
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      const moved = screen.getAllByTestId('service-log-line');
      expect(moved.map((e) => e.textContent)).toEqual(lines);
      expect(moved.every((e, i) => e === before[i])).toBe(true);
      // A changed line is a new text node, never an edit of the old one in place.
      expect(moved.every((e, i) => e.childNodes.length === 1 && e.firstChild !== textsBefore[i])).toBe(true);
      expect(cardProps.length).toBe(cardsBefore); // a new tail does not redraw the status card

      // A shorter tail that grows (a log started afresh) adds one row and keeps the others.
      lines = ['a', 'b'];
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      const short = screen.getAllByTestId('service-log-line');
      lines = ['a', 'b', 'c'];
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      const grown = screen.getAllByTestId('service-log-line');
      expect(grown.map((e) => e.textContent)).toEqual(lines);
      expect(grown.slice(0, 2).every((e, i) => e === short[i])).toBe(true);
    } finally {
      vi.useRealTimers();
      window.localStorage.clear();
    }
  });
});
