import { useCallback, useEffect, useRef, useState } from 'react';
import { api, isInsideApp } from '../lib/api.js';
import { notify } from '../lib/notices.js';
import { statusPoller } from '../lib/statusPoller.js';
import { useDeferredEffect } from './useDeferredEffect.js';

// The gateway's status from the one shared poll (see statusPoller): `loading` stays true until the first
// request has ended, whatever its outcome; a failed request keeps the last status.
export function useServiceStatus() {
  const [state, setState] = useState(statusPoller.current);
  useDeferredEffect(() => {
    const unsubscribe = statusPoller.subscribe(setState);
    setState(statusPoller.current());
    return unsubscribe;
  }, []);
  return { status: state.status, loading: state.loading, refresh: statusPoller.refresh };
}

// One figure of the poll's state (`pick(state)`, a boolean): a view that shows only that redraws when it
// flips, not on every new uptime or memory figure.
function usePolledFlag(pick) {
  const [flag, setFlag] = useState(() => pick(statusPoller.current()));
  const shown = useRef(flag);
  useDeferredEffect(() => {
    const follow = (state) => {
      const now = pick(state);
      if (now === shown.current) return;
      shown.current = now;
      setFlag(now);
    };
    const unsubscribe = statusPoller.subscribe(follow);
    follow(statusPoller.current());
    return unsubscribe;
  }, []);
  return flag;
}

const isRunning = (state) => state.status?.running === true;
const isLoading = (state) => state.loading;

// Whether the gateway runs, from the same poll.
export function useServiceRunning() {
  return { running: usePolledFlag(isRunning), refresh: statusPoller.refresh };
}

// Whether the poll's first request is still under way.
export function useServiceLoading() {
  return usePolledFlag(isLoading);
}

export const SERVICE_ACTION_FAILURES = { start: '启动服务失败', stop: '停止服务失败', restart: '重启服务失败' };

// Start, stop and restart with one busy flag. A failure shows an error toast with the back end's
// text and goes to `report(kind, error)` (kind "start", "stop" or "restart"). Every action, failed or
// not, refreshes the status before the flag drops.
export function useServiceActions(refresh, report) {
  const [actionLoading, setActionLoading] = useState(false);
  const reportRef = useRef(report);
  useEffect(() => {
    reportRef.current = report;
  });

  const run = useCallback(
    async (kind, call) => {
      if (!isInsideApp()) return;
      setActionLoading(true);
      try {
        await call();
      } catch (error) {
        notify({ type: 'error', message: SERVICE_ACTION_FAILURES[kind], detail: String(error) });
        reportRef.current?.(kind, error);
      } finally {
        await refresh();
        setActionLoading(false);
      }
    },
    [refresh],
  );

  return {
    actionLoading,
    handleStart: useCallback(() => run('start', api.startService), [run]),
    handleStop: useCallback(() => run('stop', api.stopService), [run]),
    handleRestart: useCallback(() => run('restart', api.restartService), [run]),
  };
}
