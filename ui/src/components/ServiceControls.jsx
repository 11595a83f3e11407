import clsx from 'clsx';
import { Play, RotateCcw, Square } from 'lucide-react';
import { useLayoutEffect, useRef } from 'react';
import { Busy } from './Busy.jsx';

const SIZES = {
  compact: {
    button:
      'flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg px-3 py-1.5 text-sm font-medium transition-all active:scale-[0.97] aria-disabled:active:scale-100',
    icon: 14,
  },
  large: {
    button:
      'flex shrink-0 items-center gap-2 whitespace-nowrap rounded-xl px-5 py-2.5 text-sm font-medium shadow-sm transition-all active:scale-[0.98] aria-disabled:active:scale-100',
    icon: 16,
  },
};

// Busy, a control is marked disabled but keeps the focus (a disabled button would drop it to the body).
const Control = ({ base, tone, title, onClick, busy, buttonRef, children }) => (
  <button
    ref={buttonRef}
    type="button"
    title={title}
    aria-disabled={busy || undefined}
    onClick={busy ? undefined : onClick}
    className={clsx(base, tone)}
  >
    {children}
  </button>
);

// During and after an action the focus stays on the pressed button. While that one is gone (the restart
// button while the poll sees the gateway down) it waits on the first button and goes back once the pressed one
// returns; start and stop are that first button. A focus the user moved elsewhere is left alone. A layout effect,
// so the focus moves in the same turn as the buttons change.
function useFocusAfterAction(running, actionLoading) {
  const first = useRef(null);
  const restart = useRef(null);
  const pressed = useRef(null);
  const standIn = useRef(null);
  useLayoutEffect(() => {
    if (!pressed.current) return;
    const own = pressed.current === 'restart' ? restart.current : first.current;
    const active = document.activeElement;
    const lost = !active || active === document.body;
    if (own && (lost || (standIn.current && active === standIn.current))) {
      if (active !== own) own.focus();
      standIn.current = null;
    } else if (!own && lost && first.current) {
      first.current.focus();
      standIn.current = first.current;
    }
    if (!actionLoading) {
      pressed.current = null;
      standIn.current = null;
    }
  }, [running, actionLoading]);
  const press = (kind, handler) => () => {
    pressed.current = kind;
    handler?.();
  };
  return { first, restart, press };
}

// The service's start button, or its stop and restart buttons while it runs. `compact` is the
// page header's form, `large` the status card's. Start and stop are one button that changes, so
// the focus stays on it.
export default function ServiceControls({ size, running, onStart, onStop, onRestart, actionLoading }) {
  const { button, icon } = SIZES[size];
  const { first, restart, press } = useFocusAfterAction(running, actionLoading);
  return (
    <>
      {running ? (
        <Control
          key="first"
          buttonRef={first}
          base={button}
          tone="bg-red-600 text-white hover:bg-red-700"
          title="停止服务"
          onClick={press('stop', onStop)}
          busy={actionLoading}
        >
          <Square size={icon} />
          停止
        </Control>
      ) : (
        <Control
          key="first"
          buttonRef={first}
          base={button}
          tone="bg-green-700 text-white hover:bg-green-800"
          title="启动服务"
          onClick={press('start', onStart)}
          busy={actionLoading}
        >
          <Busy busy={actionLoading} icon={Play} size={icon} />
          启动
        </Control>
      )}
      {running && (
        <Control
          key="restart"
          buttonRef={restart}
          base={button}
          tone="border border-gray-200 bg-white text-gray-700 hover:bg-gray-50"
          title="重启服务"
          onClick={press('restart', onRestart)}
          busy={actionLoading}
        >
          <RotateCcw size={icon} className={clsx(actionLoading && 'animate-spin')} />
          重启
        </Control>
      )}
    </>
  );
}
