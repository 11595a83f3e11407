import { describe, expect, it } from 'vitest';
import { renderHook } from '@testing-library/react';
import { useFollowBottom } from './useFollowBottom.js';

// A scrolling element as the hook measures it, after the new lines were drawn.
const area = (scrollTop, scrollHeight, clientHeight = 256) => ({ current: { scrollTop, scrollHeight, clientHeight } });

describe('useFollowBottom', () => {
  it.each([
    ['within 50 px of the bottom: follows', area(700, 1000), true, 1000],
    ['scrolled up further: stays', area(600, 1000), true, 600],
    ['first answer overfills the empty area: stays at the top', area(0, 1000), true, 0],
    ['card closed or auto refresh off: stays', area(700, 1000), false, 700],
  ])('%s', (_, ref, enabled, top) => {
    renderHook(() => useFollowBottom(ref, enabled, ['line']));
    expect(ref.current.scrollTop).toBe(top);
  });

  it('an unchanged list moves nothing; a new list is measured again', () => {
    const ref = area(700, 1000);
    const same = ['a'];
    const { rerender } = renderHook(({ lines }) => useFollowBottom(ref, true, lines), {
      initialProps: { lines: same },
    });
    expect(ref.current.scrollTop).toBe(1000);
    ref.current.scrollTop = 720; // the user scrolls a little; the next identical answer keeps the same array
    ref.current.scrollHeight = 1000;
    rerender({ lines: same });
    expect(ref.current.scrollTop).toBe(720);
    rerender({ lines: ['a', 'b'] });
    expect(ref.current.scrollTop).toBe(1000);
  });
});
