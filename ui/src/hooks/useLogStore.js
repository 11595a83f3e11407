import { useCallback, useSyncExternalStore } from 'react';
import { logStore } from '../lib/logger.js';

const subscribe = (onChange) => logStore.subscribe(onChange);
const snapshot = () => logStore.snapshot();

// The page log store's entries; the list object changes only when the store does.
export function useLogStore() {
  const entries = useSyncExternalStore(subscribe, snapshot);
  const refresh = useCallback(() => logStore.notify(), []);
  return [entries, refresh];
}
