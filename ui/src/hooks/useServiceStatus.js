import { useCallback, useEffect, useRef, useState } from 'react';
import { api, isInsideApp } from '../lib/api.js';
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

// Start, stop and restart with one busy flag; `report(kind, error)` gets each failure
// (kind "start", "stop" or "restart"). A successful action refreshes the status before the
// flag drops.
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
        reportRef.current(kind, error);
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
