import clsx from 'clsx';
import { Play, RotateCcw, Square } from 'lucide-react';
import { Busy } from './Busy.jsx';

const SIZES = {
  compact: {
    button:
      'flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-sm font-medium transition-all active:scale-[0.97] disabled:cursor-not-allowed disabled:opacity-50 disabled:active:scale-100',
    icon: 14,
  },
  large: {
    button:
      'flex items-center gap-2 rounded-xl px-5 py-2.5 text-sm font-medium shadow-sm transition-all active:scale-[0.98] disabled:cursor-not-allowed disabled:opacity-50 disabled:active:scale-100',
    icon: 16,
  },
};

function Control({ base, tone, title, onClick, disabled, children }) {
  return (
    <button type="button" title={title} onClick={onClick} disabled={disabled} className={clsx(base, tone)}>
      {children}
    </button>
  );
}

// The service's start button, or its stop and restart buttons while it runs. `compact` is the
// page header's form, `large` the status card's.
export default function ServiceControls({ size, running, onStart, onStop, onRestart, actionLoading }) {
  const { button, icon } = SIZES[size];
  if (!running) {
    return (
      <Control base={button} tone="bg-green-700 text-white hover:bg-green-800" title="启动服务" onClick={onStart} disabled={actionLoading}>
        <Busy busy={actionLoading} icon={Play} size={icon} />
        启动
      </Control>
    );
  }
  return (
    <>
      <Control base={button} tone="bg-red-600 text-white hover:bg-red-700" title="停止服务" onClick={onStop} disabled={actionLoading}>
        <Square size={icon} />
        停止
      </Control>
      <Control
        base={button}
        tone="border border-gray-200 bg-white text-gray-700 hover:bg-gray-50"
        title="重启服务"
        onClick={onRestart}
        disabled={actionLoading}
      >
        <RotateCcw size={icon} className={clsx(actionLoading && 'animate-spin')} />
        重启
      </Control>
    </>
  );
}
