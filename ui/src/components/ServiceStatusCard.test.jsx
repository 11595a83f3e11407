import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import ServiceStatusCard from './ServiceStatusCard.jsx';

const RUNNING = { running: true, pid: 4242, port: 18789, uptime_seconds: 59, memory_mb: 0, cpu_percent: null };

afterEach(cleanup);

function shown(props) {
  const { container } = render(<ServiceStatusCard {...props} />);
  const text = container.textContent;
  const buttons = Array.from(container.querySelectorAll('button')).map((b) => [
    b.textContent,
    b.disabled || b.getAttribute('aria-disabled') === 'true',
  ]);
  cleanup();
  return { text, buttons };
}

describe('simple card', () => {
  it.each([
    ['checking', { loading: true }, '检测中...', [], false],
    [
      'checking, a running status held',
      { loading: true, status: RUNNING },
      '检测中...已运行 刚刚启动占用内存 0.0 MB',
      [],
      false,
    ],
    ['stopped', { status: { running: false } }, 'quillmar 已停止点击右侧按钮启动服务', [['启动', false]], false],
    ['no status', {}, 'quillmar 已停止点击右侧按钮启动服务', [['启动', false]], false],
    [
      'running',
      { status: RUNNING },
      'quillmar 运行中已运行 刚刚启动占用内存 0.0 MB',
      [
        ['停止', false],
        ['重启', false],
      ],
      false,
    ],
    [
      'running, busy',
      { status: RUNNING, actionLoading: true },
      'quillmar 运行中',
      [
        ['停止', true],
        ['重启', true],
      ],
      true,
    ],
    ['stopped, busy', { status: { running: false }, actionLoading: true }, 'quillmar 已停止', [['启动', true]], true],
    [
      'uptime 0',
      { status: { ...RUNNING, uptime_seconds: 0, memory_mb: null } },
      'quillmar 运行中已运行 --',
      [
        ['停止', false],
        ['重启', false],
      ],
      false,
    ],
  ])('%s', (_, props, text, buttons) => {
    const got = shown(props);
    expect(got.text.startsWith(text)).toBe(true);
    expect(got.buttons).toEqual(buttons);
  });

  it('runs its actions and places the extra controls in the running row', () => {
    const onStop = vi.fn();
    const onRestart = vi.fn();
    render(
      <ServiceStatusCard
        status={RUNNING}
        onStop={onStop}
        onRestart={onRestart}
        extraActions={<a href="#x">extra</a>}
      />,
    );
    fireEvent.click(screen.getByTitle('停止服务'));
    fireEvent.click(screen.getByTitle('重启服务'));
    expect([onStop.mock.calls.length, onRestart.mock.calls.length]).toEqual([1, 1]);
    expect(screen.getByText('extra').closest('div').parentElement.textContent).toContain('已运行');
  });
});

describe('detailed card', () => {
  function tiles(props) {
    const { container } = render(<ServiceStatusCard variant="detailed" {...props} />);
    const values = Array.from(container.querySelectorAll('.grid > div > div:last-child')).map((e) => e.textContent);
    const dot = container.querySelector('.status-dot').className;
    cleanup();
    return [dot.replace('status-dot ', ''), values];
  }

  it.each([
    ['checking, no status', { loading: true }, ['warning', ['18789', '--', '--', '--']]],
    [
      'stopped, port 0',
      { status: { running: false, port: 0, pid: null, memory_mb: null, uptime_seconds: null } },
      ['stopped', ['18789', '--', '--', '--']],
    ],
    [
      'running',
      { status: { ...RUNNING, uptime_seconds: 3600, memory_mb: 123.456 } },
      ['running', ['18789', '4242', '123.5 MB', '1 小时 0 分钟']],
    ],
    ['running, memory 0', { status: RUNNING }, ['running', ['18789', '4242', '--', '刚刚启动']]],
  ])('%s', (_, props, expected) => {
    expect(tiles(props)).toEqual(expected);
  });
});
