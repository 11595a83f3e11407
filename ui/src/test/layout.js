import { vi } from 'vitest';

// jsdom lays nothing out: scrolling areas get `viewport` px of height and every other element `row` px, so a
// windowed list draws what a real one of that size would. Scrolling moves `scrollTop` (kept per element) and
// sends the scroll event.
export function fakeLayout({ viewport = 320, row = 28 } = {}) {
  const scrolls = (el) => el.classList.contains('overflow-y-auto');
  const size = function size() {
    return scrolls(this) ? viewport : row;
  };
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(size);
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(size);
  vi.spyOn(Element.prototype, 'clientWidth', 'get').mockImplementation(() => 600);
  // A scrolling area is as high as the sized block it holds.
  vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(function scrollHeight() {
    const inner = this.firstElementChild;
    const held = inner ? parseFloat(inner.style.height) || 0 : 0;
    return Math.max(held, this.clientHeight);
  });
  const tops = new WeakMap();
  vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function scrollTop() {
    return tops.get(this) ?? 0;
  });
  vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function setScrollTop(top) {
    tops.set(this, top);
  });
  Element.prototype.scrollTo = function scrollTo({ top }) {
    tops.set(this, Math.max(0, Math.min(top, this.scrollHeight - this.clientHeight)));
    this.dispatchEvent(new Event('scroll'));
  };
}
