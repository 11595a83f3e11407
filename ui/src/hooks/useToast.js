import { useCallback, useRef, useState } from 'react';

// The window's toasts, oldest first. Each source (`slot`) holds one toast at a time: a new one from
// the same slot takes the place of the one on show; toasts of other slots stay. Every toast gets a
// new `id`; key the Toast by it so its time starts afresh, and dismiss by it so a toast that is
// still leaving cannot clear its successor. `extra` may carry `slot`, `detail`, `action`, `life` and `docked`
// (a toast the host may lay in the page's flow instead of over it).
export function useToast() {
  const [toasts, setToasts] = useState([]);
  const nextId = useRef(0);
  const showToast = useCallback((message, type, extra = {}) => {
    nextId.current += 1;
    const { slot = 'window', detail, action, life, docked = false } = extra;
    const toast = { message, type, slot, detail, action, life, docked, id: nextId.current };
    setToasts((list) => {
      const at = list.findIndex((t) => t.slot === slot);
      if (at < 0) return [...list, toast];
      return list.map((t, i) => (i === at ? toast : t));
    });
  }, []);
  const dismissToast = useCallback(
    (id) => setToasts((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list)),
    [],
  );
  return { toasts, showToast, dismissToast };
}
