import { useCallback, useEffect, useRef, useState } from 'react';
import { api, isInsideApp } from '../lib/api.js';
import { notify } from '../lib/notices.js';
import { useDeferredEffect } from './useDeferredEffect.js';
import { useInterval } from './useInterval.js';

export const STATUS_POLL_MS = 3000;

// The gateway's status, asked at once and every 3 s inside the program. `loading` stays true
// until the first request has ended, whatever its outcome; a failed request keeps the last status.
export function useServiceStatus() {
  const [status, setStatus] = useState(null);
  const [loading, setLoading] = useState(true);
  const inside = isInsideApp();

  const refresh = useCallback(async () => {
    if (!isInsideApp()) {
      setLoading(false);
      return;
    }
    try {
      const next = await api.getServiceStatus();
      // An unchanged answer keeps the held record, so an idle page does not draw again.
      setStatus((held) => (JSON.stringify(held) === JSON.stringify(next) ? held : next));
    } catch {
      // the API logger has recorded it; the last status stays shown
    } finally {
      setLoading(false);
    }
  }, []);

  useDeferredEffect(() => {
    if (!inside) setLoading(false);
  }, [inside]);
  useInterval(refresh, inside ? STATUS_POLL_MS : null, { immediate: true });

  return { status, loading, refresh };
}

export const SERVICE_ACTION_FAILURES = { start: '启动服务失败', stop: '停止服务失败', restart: '重启服务失败' };

// Start, stop and restart with one busy flag. A failure shows an error toast with the back end's
// text and goes to `report(kind, error)` (kind "start", "stop" or "restart"). A successful action
// refreshes the status before the flag drops.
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
        await refresh();
      } catch (error) {
        notify({ type: 'error', message: SERVICE_ACTION_FAILURES[kind], detail: String(error) });
        reportRef.current?.(kind, error);
      } finally {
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
