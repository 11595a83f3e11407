import { useEffect, useState } from 'react';
import { logStore } from '../lib/logger.js';

// A copy of the page log store's entries, replaced on every change of the store.
export default function useLogStore() {
  const [entries, setEntries] = useState([]);
  useEffect(() => {
    setEntries(logStore.getAll());
    return logStore.subscribe(() => setEntries(logStore.getAll()));
  }, []);
  const refresh = () => setEntries(logStore.getAll());
  return [entries, refresh];
}
