import { afterEach, beforeEach, vi } from 'vitest';
import { cleanup } from '@testing-library/react';

// Mutes what the code under test logs and, after each test, unmounts what it rendered and drops the bridge
// (and, with realTimers, goes back to real timers).
export function quietTests({ realTimers = false } = {}) {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    delete window.__QH_IPC__;
    if (realTimers) vi.useRealTimers();
  });
}
