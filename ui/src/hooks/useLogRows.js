import { useLayoutEffect, useRef } from 'react';

// A ref for an element that holds one row per line and nothing else, drawn here rather than by React: as a log
// moves on, every row's text changes each time, and a component per row made React compare, render and commit each
// of them. The rows stay by position (taking a drawn row out costs the engine a relayout far dearer than a changed
// text); a changed line's text goes in as a new text node (see useReplacedText), and its colour (from `colorOf`) is
// set only when it differs from the row's. Text is set as text, never as HTML.
export function useLogRows(lines, { className, testId, colorOf }) {
  const box = useRef(null);
  const drawn = useRef({ lines: [], colors: [] });
  useLayoutEffect(() => {
    const el = box.current;
    const { lines: shown, colors } = drawn.current;
    while (el.childElementCount > lines.length) el.lastElementChild.remove();
    colors.length = Math.min(colors.length, lines.length);
    lines.forEach((line, i) => {
      let row = el.children[i];
      if (!row) {
        row = el.appendChild(document.createElement('div'));
        row.className = className;
        row.dataset.testid = testId;
      } else if (shown[i] === line) {
        return;
      }
      row.textContent = line;
      const color = colorOf(line);
      if (colors[i] !== color) {
        colors[i] = color;
        row.style.color = color;
      }
    });
    drawn.current = { lines, colors };
  }, [lines, className, testId, colorOf]);
  return box;
}
