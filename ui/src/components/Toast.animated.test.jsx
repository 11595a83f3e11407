import { afterAll, expect, it, vi } from 'vitest';

// The animation frames run on the fake clock: the motion library takes its frame scheduler when it
// is loaded, so the clock is faked before it is imported.
vi.useFakeTimers({
  toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'],
});
const { act, render, screen } = await import('@testing-library/react');
const { AnimatePresence } = await import('framer-motion');
const { default: Toast } = await import('./Toast.jsx');
const { useToast } = await import('../hooks/useToast.js');

afterAll(() => vi.useRealTimers());

let show;
function Host() {
  const { toast, showToast, dismissToast } = useToast();
  show = showToast;
  return (
    <AnimatePresence>
      {toast && <Toast key={toast.id} message={toast.message} type={toast.type} onDismiss={() => dismissToast(toast.id)} />}
    </AnimatePresence>
  );
}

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
