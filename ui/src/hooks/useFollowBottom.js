import { useEffect } from 'react';
import { isNearBottom } from '../lib/serviceLogs.js';

// After each drawn change of `deps`, while `enabled`: scrolls the element to its bottom when the view is already
// near it; a user who scrolled up stays where they are.
export default function useFollowBottom(ref, enabled, deps) {
  useEffect(() => {
    const el = ref.current;
    if (!enabled || !el) return;
    if (isNearBottom(el)) el.scrollTop = el.scrollHeight;
  }, [enabled, ...deps]);
}
