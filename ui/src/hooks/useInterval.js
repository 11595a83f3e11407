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

// Runs the latest `callback` once, `delay` ms after the start; a null delay runs nothing.
export function useTimeout(callback, delay) {
  const latest = useRef(callback);
  useEffect(() => {
    latest.current = callback;
  });
  useDeferredEffect(() => {
    if (delay == null) return undefined;
    const id = setTimeout(() => latest.current(), delay);
    return () => clearTimeout(id);
  }, [delay]);
}
