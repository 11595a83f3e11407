import { useEffect, useRef } from 'react';
import { useDeferredEffect } from './useDeferredEffect.js';

// Runs the latest `callback` every `delay` ms (with `immediate`, also once at the start);
// a null delay runs nothing.
export function useInterval(callback, delay, { immediate = false } = {}) {
  const latest = useRef(callback);
  useEffect(() => {
    latest.current = callback;
  });
  useDeferredEffect(() => {
    if (delay == null) return undefined;
    if (immediate) latest.current();
    const id = setInterval(() => latest.current(), delay);
    return () => clearInterval(id);
  }, [delay, immediate]);
}

