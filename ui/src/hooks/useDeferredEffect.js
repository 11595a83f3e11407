import { useEffect } from 'react';

// An effect started one microtask after it is committed. A mount that is undone in the same turn
// (the trial mount of React's development mode) is cleaned up before it has started anything, so
// its calls, timers and log lines happen once.
export function useDeferredEffect(effect, deps) {
  useEffect(() => {
    let live = true;
    let cleanup;
    queueMicrotask(() => {
      if (live) cleanup = effect();
    });
    return () => {
      live = false;
      if (typeof cleanup === 'function') cleanup();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}
