import { useEffect, useState } from 'react';

// `value` as drawn one frame after it changed: its first value at once, each later one after the frame that drew the
// change that came with it. The engine lays out two separate boxes changed in one frame as the whole page, each alone
// as itself; a figure that changes together with a list beside it is drawn in the next frame instead.
export function useValueAfterFrame(value) {
  const [shown, setShown] = useState(value);
  useEffect(() => {
    let timer = null;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setShown(value), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
    };
  }, [value]);
  return shown;
}
