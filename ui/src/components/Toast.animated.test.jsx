import { afterAll, expect, it, vi } from 'vitest';

// The animation frames run on the fake clock: the motion library takes its frame scheduler when it
// is loaded, so the clock is faked before it is imported.
vi.useFakeTimers({
  toFake: [
    'setTimeout',
    'clearTimeout',
    'setInterval',
    'clearInterval',
    'Date',
    'performance',
    'requestAnimationFrame',
    'cancelAnimationFrame',
  ],
});
const { act, render, screen } = await import('@testing-library/react');
const { ToastHost: Host, show } = await import('../test/ToastHost.jsx');

afterAll(() => vi.useRealTimers());

const play = async (ms) => {
  for (let t = 0; t < ms; t += 16) await act(() => vi.advanceTimersByTimeAsync(Math.min(16, ms - t)));
};

it('a toast shown just before the old one times out stays on screen while the old one leaves', async () => {
  render(<Host />);
  act(() => show('第一条', 'success'));
  await play(2990);
  act(() => show('第二条', 'error'));
  await play(20); // the first one's timer fires while it is still leaving
  expect(screen.getByText('第一条')).toBeTruthy();
  await play(600);
  expect(screen.queryByText('第一条')).toBeNull();
  expect(screen.getByText('第二条')).toBeTruthy();
  await play(3000);
  expect(screen.queryByText('第二条')).toBeNull();
});
