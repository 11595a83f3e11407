import { useCallback, useRef, useState } from 'react';

// One toast at a time: showing a new one replaces the one on show. Every toast gets a new `id`;
// key the Toast by it so its time starts afresh, and dismiss by it so a toast that is still
// leaving cannot clear its successor. `extra` may carry `detail`, `action` and `life`.
export function useToast() {
  const [toast, setToast] = useState(null);
  const nextId = useRef(0);
  const showToast = useCallback((message, type, extra = {}) => {
    nextId.current += 1;
    const { detail, action, life } = extra;
    setToast({ message, type, detail, action, life, id: nextId.current });
  }, []);
  const dismissToast = useCallback((id) => setToast((t) => (t && t.id === id ? null : t)), []);
  return { toast, showToast, dismissToast };
}
