import { useCallback, useState } from 'react';
import { subscribeEvent } from '../lib/api.js';
import { appendLogLine } from '../lib/setup.js';

// What a running install reports: each step's latest progress and the run log's lines (capped). `follow()` clears
// the progress, subscribes to both events and answers the function that ends both subscriptions; when a
// subscription fails, the one already made ends and the failure is thrown.
export function useInstallFeed() {
  const [progress, setProgress] = useState({});
  const [logLines, setLogLines] = useState([]);

  const follow = useCallback(async () => {
    setProgress({});
    const unsubscribers = [];
    const stop = () => {
      for (const unsubscribe of unsubscribers) unsubscribe();
    };
    try {
      unsubscribers.push(
        await subscribeEvent('install-progress', (event) => {
          const entry = event.payload;
          setProgress((prev) => ({ ...prev, [entry.step]: entry }));
        }),
      );
      unsubscribers.push(
        await subscribeEvent('install-log', (event) =>
          setLogLines((prev) => appendLogLine(prev, String(event.payload))),
        ),
      );
    } catch (failure) {
      stop();
      throw failure;
    }
    return stop;
  }, []);

  return { progress, logLines, follow };
}
