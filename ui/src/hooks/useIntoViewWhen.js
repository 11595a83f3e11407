import { useEffect, useRef } from 'react';

// A ref whose element jumps into view (its end at the bottom) when `shown` turns true, and again when `content`
// changes while shown. The jump is instant: WebKitGTK drops a smooth scroll on a page whose log is open.
export function useIntoViewWhen(shown, content) {
  const ref = useRef(null);
  useEffect(() => {
    if (shown) ref.current?.scrollIntoView?.({ block: 'end' });
  }, [shown, content]);
  return ref;
}
