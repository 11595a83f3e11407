import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { useLogRows } from './useLogRows.js';

const COLOURS = { E: 'red', W: 'blue' };
const ROW = { className: 'row', testId: 'row', colorOf: (line) => COLOURS[line[0]] ?? 'green' };

function Rows({ lines }) {
  return <div ref={useLogRows(lines, ROW)} data-testid="rows" />;
}

afterEach(cleanup);

describe('useLogRows', () => {
  it('keeps rows by position as the lines move, shrink and grow, each row in its line colour', () => {
    const { getByTestId, rerender } = render(<Rows lines={['E1', 'a', 'W2']} />);
    const box = getByTestId('rows');
    const shown = () => [...box.children].map((r) => [r.textContent, r.style.color, r.className, r.dataset.testid]);
    const first = [...box.children];
    expect(shown()).toEqual([
      ['E1', 'red', 'row', 'row'],
      ['a', 'green', 'row', 'row'],
      ['W2', 'blue', 'row', 'row'],
    ]);

    const texts = first.map((r) => r.firstChild);
    rerender(<Rows lines={['a', 'W2', '<b>x</b>']} />);
    expect(shown().map(([t, c]) => [t, c])).toEqual([
      ['a', 'green'],
      ['W2', 'blue'],
      ['<b>x</b>', 'green'], // text, never markup
    ]);
    expect([...box.children].every((r, i) => r === first[i] && r.firstChild !== texts[i])).toBe(true);

    const unchanged = [...box.children].map((r) => r.firstChild);
    rerender(<Rows lines={['a', 'W2', '<b>x</b>']} />);
    expect([...box.children].map((r) => r.firstChild)).toEqual(unchanged);

    rerender(<Rows lines={['E3']} />);
    expect(shown().map(([t, c]) => [t, c])).toEqual([['E3', 'red']]);
    rerender(<Rows lines={['E3', 'W4', 'b']} />);
    expect(shown().map(([t, c]) => [t, c])).toEqual([
      ['E3', 'red'],
      ['W4', 'blue'],
      ['b', 'green'],
    ]);
    expect(box.children[0]).toBe(first[0]);
    rerender(<Rows lines={[]} />);
    expect(box.children).toHaveLength(0);
  });
});
