import { describe, expect, it } from 'vitest';
import { isEnter, isEscape, isTab, namedKey } from './keys.js';

describe('namedKey', () => {
  it.each([
    // key, code, extra, expected
    ['Tab', 'Tab', {}, 'Tab'],
    ['Unidentified', 'Tab', { shiftKey: true }, 'Tab'], // WebKitGTK's Shift+Tab under X
    ['Tab', '', {}, 'Tab'], // synthetic events carry no code
    ['Enter', 'Enter', {}, 'Enter'],
    ['Unidentified', 'Enter', {}, 'Enter'],
    ['Enter', 'NumpadEnter', {}, 'Enter'],
    ['Unidentified', 'NumpadEnter', {}, 'Enter'],
    ['Escape', 'Escape', {}, 'Escape'],
    ['Unidentified', 'Escape', {}, 'Escape'],
    ['Enter', 'Enter', { isComposing: true }, null], // an input-method candidate being confirmed
    ['Process', 'Enter', { keyCode: 229 }, null],
    ['Enter', 'Enter', { nativeEvent: { isComposing: true } }, null], // React's event
    ['Tab', 'Tab', { isComposing: true }, 'Tab'],
    ['a', 'KeyA', {}, null],
    ['Unidentified', '', {}, null],
    ['Unidentified', 'ShiftLeft', { shiftKey: true }, null],
  ])('key %j, code %j, %j -> %j', (key, code, extra, expected) => {
    const event = { key, code, ...extra };
    expect(namedKey(event)).toBe(expected);
    expect(isTab(event)).toBe(expected === 'Tab');
    expect(isEnter(event)).toBe(expected === 'Enter');
    expect(isEscape(event)).toBe(expected === 'Escape');
  });
});
