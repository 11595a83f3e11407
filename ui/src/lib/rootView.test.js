import { describe, expect, it } from 'vitest';
import { rootView } from './rootView.js';

describe('the view the root shows', () => {
  it.each([
    ['not checked yet', null, null, 'splash'],
    ['not checked yet, a status held', null, { ready: true }, 'splash'],
    ['check failed (or outside the program)', true, null, 'main'],
    ['ready', true, { ready: true }, 'main'],
    ['not ready', true, { ready: false }, 'setup'],
  ])('%s: %s', (_, checked, status, view) => {
    expect(rootView(checked, status)).toBe(view);
  });
});
