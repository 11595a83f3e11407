import { useCallback, useEffect, useRef, useState } from 'react';
import { api, isInsideApp } from '../lib/api.js';
import { sameLines } from '../lib/serviceLogs.js';
import { skipWhilePending, statusPoller } from '../lib/statusPoller.js';

const LOGS_INTERVAL_MS = 2000;
const TAIL_LINES = 50;

// The gateway log tail of the advanced page: fetched at once, then polled while `autoRefresh` is on; switching it
// asks for the tail and the shared status poll again. Held by the log card alone, so a new tail redraws nothing
// else of the page. Answers that arrive after unmount are dropped; an answer equal to the one shown keeps the held
// array, so nothing redraws; a poll whose previous call has not answered yet skips its turn.
export function useServiceLogTail(autoRefresh) {
  const [lines, setLines] = useState([]);
  const shown = useRef(lines);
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
        const answer = await api.getLogs(TAIL_LINES);
        // An unchanged tail queues no update at all.
        if (!mounted.current || !Array.isArray(answer) || sameLines(shown.current, answer)) return;
        shown.current = answer;
        setLines(answer);
      } catch {
        // a failed poll keeps the lines shown
      }
    }),
  );

  const clearLogs = useCallback(async () => {
    if (!isInsideApp()) return;
    try {
      await api.clearServiceLogs();
      if (!mounted.current) return;
      shown.current = [];
      setLines(shown.current);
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

  return { lines, fetchLogs, clearLogs };
}
