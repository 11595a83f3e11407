import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useValueAfterFrame } from './useValueAfterFrame.js';

describe('useValueAfterFrame', () => {
  beforeEach(() =>
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] }),
  );
  afterEach(() => vi.useRealTimers());

  it('shows the first value at once and each change after the next frame, the latest of several', () => {
    const { result, rerender } = renderHook(({ v }) => useValueAfterFrame(v), { initialProps: { v: 4 } });
    expect(result.current).toBe(4);
    rerender({ v: 6 });
    expect(result.current).toBe(4);
    rerender({ v: 8 }); // a second change before the frame: only the latest is shown
    act(() => vi.advanceTimersByTime(40));
    expect(result.current).toBe(8);
  });

  it('an unmount before the frame sets nothing', () => {
    const { rerender, unmount } = renderHook(({ v }) => useValueAfterFrame(v), { initialProps: { v: 1 } });
    rerender({ v: 2 });
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
