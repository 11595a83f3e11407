import clsx from 'clsx';
import { Activity, CircleCheck, CircleX, Clock, Cpu, HardDrive, LoaderCircle } from 'lucide-react';
import { formatMemory, formatUptime } from '../lib/format.js';
import ServiceControls from './ServiceControls.jsx';

function displayState(status, loading) {
  if (loading) return 'checking';
  return status?.running === true ? 'running' : 'stopped';
}

const BADGE = {
  checking: { ring: 'bg-amber-100', icon: <LoaderCircle size={32} className="animate-spin text-amber-500" /> },
  running: { ring: 'bg-green-100', icon: <CircleCheck size={32} className="text-green-500" /> },
  stopped: { ring: 'bg-red-100', icon: <CircleX size={32} className="text-red-500" /> },
};

const VERDICT = {
  checking: { text: '检测中...', color: 'text-amber-700' },
  running: { text: 'quillmar 运行中', color: 'text-green-700' },
  stopped: { text: 'quillmar 已停止', color: 'text-red-600' },
};

// `onStart`, `onStop`, `onRestart` and `actionLoading` go to the service buttons.
function SimpleCard({ status, loading, extraActions, ...controls }) {
  const state = displayState(status, loading);
  const running = status?.running === true;
  return (
    <div
      className="rounded-2xl border border-gray-100 bg-white p-6 shadow-card transition-shadow duration-300 hover:shadow-card-hover"
      data-testid="service-status-card"
    >
      <div className="flex flex-wrap items-center justify-between gap-6">
        {/* Grows from 16rem: the buttons go under the text when both do not fit beside each other. */}
        <div className="flex min-w-0 flex-[1_1_16rem] items-center gap-5">
          <div className={clsx('flex h-16 w-16 shrink-0 items-center justify-center rounded-full', BADGE[state].ring)}>
            {BADGE[state].icon}
          </div>
          <div className="min-w-0 flex-1">
            <h2 className={clsx('text-xl font-bold', VERDICT[state].color)}>{VERDICT[state].text}</h2>
            {running && (
              <div className="mt-1.5 flex flex-wrap items-center gap-x-3 gap-y-1 text-sm text-gray-500">
                {status.uptime_seconds != null && (
                  <span className="whitespace-nowrap">已运行 {formatUptime(status.uptime_seconds)}</span>
                )}
                {status.memory_mb != null && (
                  <>
                    <span className="h-1 w-1 rounded-full bg-gray-300" />
                    <span className="whitespace-nowrap">占用内存 {formatMemory(status.memory_mb)}</span>
                  </>
                )}
                {extraActions && <div className="ml-auto flex items-center">{extraActions}</div>}
              </div>
            )}
            {state === 'stopped' && <p className="mt-1.5 text-sm text-gray-500">点击右侧按钮启动服务</p>}
          </div>
        </div>
        {state !== 'checking' && (
          <div className="ml-auto flex shrink-0 items-center gap-3">
            <ServiceControls size="large" running={running} {...controls} />
          </div>
        )}
      </div>
    </div>
  );
}

const DOT = { checking: 'warning', running: 'running', stopped: 'stopped' };
const LABEL = {
  checking: { text: '检测中...', color: 'text-yellow-700' },
  running: { text: '运行中', color: 'text-green-700' },
  stopped: { text: '已停止', color: 'text-red-600' },
};

function orDash(value, format = String) {
  return value ? format(value) : '--';
}

function DetailedCard({ status, loading }) {
  const state = displayState(status, loading);
  const tiles = [
    { icon: Activity, accent: 'text-cyan-500', caption: '端口', value: String(status?.port || 18789) },
    { icon: Cpu, accent: 'text-purple-500', caption: '进程 ID', value: orDash(status?.pid) },
    { icon: HardDrive, accent: 'text-green-500', caption: '内存', value: orDash(status?.memory_mb, formatMemory) },
    { icon: Clock, accent: 'text-amber-500', caption: '运行时间', value: formatUptime(status?.uptime_seconds) },
  ];
  return (
    <div className="rounded-2xl border border-gray-100 bg-white p-6 shadow-card" data-testid="service-status-card">
      <div className="mb-5 flex items-center justify-between">
        <h3 className="text-lg font-semibold text-gray-900">服务状态</h3>
        <div className="flex items-center gap-2">
          <span className={clsx('status-dot', DOT[state])} />
          <span className={clsx('text-sm font-medium', LABEL[state].color)}>{LABEL[state].text}</span>
        </div>
      </div>
      <div className="grid grid-cols-2 gap-4 md:grid-cols-4">
        {tiles.map(({ icon: Icon, accent, caption, value }) => (
          <div key={caption} className="rounded-xl bg-gray-50 p-4">
            <div className="mb-2 flex items-center gap-2">
              <Icon size={16} className={accent} />
              <span className="text-xs text-gray-500">{caption}</span>
            </div>
            <div className="figure-box h-7 text-lg font-semibold text-gray-900">{value}</div>
          </div>
        ))}
      </div>
    </div>
  );
}

export default function ServiceStatusCard({ variant = 'simple', ...props }) {
  return variant === 'simple' ? <SimpleCard {...props} /> : <DetailedCard {...props} />;
}
