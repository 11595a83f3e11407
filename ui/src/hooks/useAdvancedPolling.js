import { useCallback, useEffect, useRef, useState } from 'react';
import { api, commands, isInsideApp } from '../lib/api.js';
import { sameLines } from '../lib/serviceLogs.js';

const STATUS_INTERVAL_MS = 3000;
const LOGS_INTERVAL_MS = 2000;
const TAIL_LINES = 50;

function sameStatus(a, b) {
  return a === b || (a !== null && b !== null && JSON.stringify(a) === JSON.stringify(b));
}

// The advanced page's service status and gateway log tail: fetched at once, then polled; the log poll runs only
// while `autoRefresh` is on. Answers that arrive after unmount are dropped; an answer equal to the one shown
// keeps the held value, so nothing redraws; a poll whose previous call has not answered yet skips its turn.
export default function useAdvancedPolling(autoRefresh) {
  const [status, setStatus] = useState(null);
  const [loading, setLoading] = useState(true);
  const [serviceLogs, setServiceLogs] = useState([]);
  const mounted = useRef(true);
  const statusPending = useRef(false);
  const logsPending = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const fetchStatus = useCallback(async () => {
    if (!isInsideApp()) {
      setLoading(false);
      return;
    }
    if (statusPending.current) return;
    statusPending.current = true;
    try {
      const answer = await api.getServiceStatus();
      if (mounted.current) setStatus((held) => (sameStatus(held, answer) ? held : answer));
    } catch {
      // a failed poll keeps the last status
    } finally {
      statusPending.current = false;
    }
    if (mounted.current) setLoading(false);
  }, []);

  const fetchLogs = useCallback(async () => {
    if (!isInsideApp() || logsPending.current) return;
    logsPending.current = true;
    try {
      const lines = await commands.getLogs(TAIL_LINES);
      if (!mounted.current || !Array.isArray(lines)) return;
      setServiceLogs((current) => (sameLines(current, lines) ? current : lines));
    } catch {
      // a failed poll keeps the lines shown
    } finally {
      logsPending.current = false;
    }
  }, []);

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
    fetchStatus();
    fetchLogs();
    if (!isInsideApp()) return undefined;
    const statusTimer = setInterval(fetchStatus, STATUS_INTERVAL_MS);
    const logsTimer = autoRefresh ? setInterval(fetchLogs, LOGS_INTERVAL_MS) : null;
    return () => {
      clearInterval(statusTimer);
      if (logsTimer) clearInterval(logsTimer);
    };
  }, [autoRefresh, fetchStatus, fetchLogs]);

  return { status, loading, serviceLogs, fetchLogs, clearLogs };
}
