import { useCallback, useEffect, useRef, useState } from 'react';
import { api, isInsideApp } from '../lib/api.js';
import { sameLines } from '../lib/serviceLogs.js';
import { skipWhilePending, statusPoller } from '../lib/statusPoller.js';
import { useServiceStatus } from './useServiceStatus.js';

const LOGS_INTERVAL_MS = 2000;
const TAIL_LINES = 50;

// The advanced page's service status (the shared poll) and gateway log tail: fetched at once, then polled; the
// log poll runs only while `autoRefresh` is on, and switching it asks for both again. Answers that arrive after
// unmount are dropped; an answer equal to the one shown keeps the held value, so nothing redraws; a poll whose
// previous call has not answered yet skips its turn.
export default function useAdvancedPolling(autoRefresh) {
  const { status, loading } = useServiceStatus();
  const [serviceLogs, setServiceLogs] = useState([]);
  const mounted = useRef(true);
  const shownAuto = useRef(autoRefresh);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const [fetchLogs] = useState(() =>
    skipWhilePending(async () => {
      if (!isInsideApp()) return;
      try {
        const lines = await api.getLogs(TAIL_LINES);
        if (!mounted.current || !Array.isArray(lines)) return;
        setServiceLogs((current) => (sameLines(current, lines) ? current : lines));
      } catch {
        // a failed poll keeps the lines shown
      }
    }),
  );

  const clearLogs = useCallback(async () => {
    if (!isInsideApp()) return;
    try {
      await api.clearServiceLogs();
      if (mounted.current) setServiceLogs([]);
    } catch {
      // a failed clear keeps the lines shown
    }
  }, []);

  useEffect(() => {
    if (shownAuto.current !== autoRefresh) statusPoller.poll();
    shownAuto.current = autoRefresh;
    fetchLogs();
    if (!isInsideApp() || !autoRefresh) return undefined;
    const logsTimer = setInterval(fetchLogs, LOGS_INTERVAL_MS);
    return () => clearInterval(logsTimer);
  }, [autoRefresh, fetchLogs]);

  return { status, loading, serviceLogs, fetchLogs, clearLogs };
}
