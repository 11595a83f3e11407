import { useEffect } from 'react';
import { isNearBottom } from '../lib/serviceLogs.js';

// After each drawn change of `content`, while `enabled`: scrolls the element to its bottom when the view is already
// near it; a user who scrolled up stays where they are.
export function useFollowBottom(ref, enabled, content) {
  useEffect(() => {
    const el = ref.current;
    if (!enabled || !el) return;
    if (isNearBottom(el)) el.scrollTop = el.scrollHeight;
  }, [ref, enabled, content]);
}
