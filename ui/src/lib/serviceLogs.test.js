import { describe, expect, it } from 'vitest';
import { getLogLineColor, isNearBottom, sameLines } from './serviceLogs.js';

const RED = '#b91c1c';
const YELLOW = '#a16207';
const GREEN = '#15803d';
const GREY = '#4b5563';

describe('getLogLineColor', () => {
  it.each([
    ['2026-01-15 INFO gateway error while binding', RED],
    ['Error: EADDRINUSE', RED],
    ['ERROR x', RED],
    ['Warning: deprecated option', YELLOW],
    ['[gateway] warn slow start', YELLOW],
    ['WARN and INFO', YELLOW],
    ['[gateway] listening on ws://127.0.0.1:18789 (info)', GREEN],
    ['Info: ready', GREEN],
    ['eRRor in another case', GREY],
    ['wARn iNFo', GREY],
    ['[gateway] starting (PID 42)', GREY],
    ['', GREY],
  ])('%j -> %s', (line, color) => {
    expect(getLogLineColor(line)).toBe(color);
  });
});

describe('isNearBottom', () => {
  it.each([
    // scrollHeight, scrollTop, clientHeight, near
    [1000, 744, 256, true], // at the bottom
    [1000, 694, 256, true], // exactly 50 px above it
    [1000, 693, 256, false], // 51 px above it
    [1000, 0, 256, false], // first answer filled the area: stays on the oldest lines
    [200, 0, 256, true], // content fits
  ])('height %i top %i visible %i -> %s', (scrollHeight, scrollTop, clientHeight, near) => {
    expect(isNearBottom({ scrollHeight, scrollTop, clientHeight })).toBe(near);
  });
});

describe('sameLines', () => {
  it.each([
    [[], [], true],
    [['a', 'b'], ['a', 'b'], true],
    [['a', 'b'], ['a'], false],
    [['a', 'b'], ['b', 'a'], false],
  ])('%j vs %j -> %s', (a, b, same) => {
    expect(sameLines(a, b)).toBe(same);
  });
});
