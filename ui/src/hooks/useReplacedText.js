import { useLayoutEffect, useRef } from 'react';

// A ref for an element that shows `text` and nothing else; each new text goes in as a new text node, not as an edit
// of the old one. After an edit in place to a text scrolled out of view, the engine wakes the display every frame
// for the next half second: a log whose rows move on by one line would keep it awake.
export function useReplacedText(text) {
  const element = useRef(null);
  useLayoutEffect(() => {
    element.current.textContent = text;
  }, [text]);
  return element;
}
