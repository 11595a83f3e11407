import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import { installImmediate } from './immediate.js';

function freshWindow() {
  const { window } = new JSDOM('');
  delete window.setImmediate;
  installImmediate(window);
  return window;
}

const settle = (win) => new Promise((resolve) => win.setTimeout(resolve, 20));

describe('installImmediate', () => {
  it('runs the tasks after the current one, in order, with their arguments; a cleared one never runs', async () => {
    const win = freshWindow();
    const ran = [];
    win.setImmediate((x) => ran.push(x), 'a');
    const cleared = win.setImmediate(() => ran.push('cleared'));
    win.setImmediate((x, y) => ran.push(x + y), 'b', 'c');
    win.clearImmediate(cleared);
    ran.push('sync');
    await settle(win);
    expect(ran).toEqual(['sync', 'a', 'bc']);
  });

  it('keeps its messages from the page and passes the page its own', async () => {
    const win = freshWindow();
    const seen = [];
    win.addEventListener('message', (e) => seen.push(e.data));
    win.setImmediate(() => {});
    win.postMessage('hello', '*');
    await settle(win);
    expect(seen).toEqual(['hello']);
  });

  it('leaves a setImmediate that is already there', () => {
    const { window } = new JSDOM('');
    const own = () => {};
    window.setImmediate = own;
    installImmediate(window);
    expect(window.setImmediate).toBe(own);
  });
});
