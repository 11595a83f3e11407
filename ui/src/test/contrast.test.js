import { afterEach, describe, expect, it } from 'vitest';
import {
  brightnessOf,
  composite,
  contrastFailures,
  contrastRatio,
  gradientColors,
  parseColor,
  requiredRatio,
} from './contrast.js';

const c = (text) => parseColor(text);
const ratio = (fg, bg) => Math.round(contrastRatio(c(fg), c(bg)) * 100) / 100;

describe('contrast ratio', () => {
  it.each([
    ['rgb(0, 0, 0)', 'rgb(255, 255, 255)', 21],
    ['rgb(255, 255, 255)', 'rgb(255, 255, 255)', 1],
    ['rgb(255, 255, 255)', 'rgb(34, 197, 94)', 2.28], // white on green-500
    ['rgb(118, 118, 118)', 'rgb(255, 255, 255)', 4.54], // the lightest grey that passes on white
    ['rgb(156, 163, 175)', 'rgb(255, 255, 255)', 2.54], // gray-400
  ])('%s on %s is %s:1, either way round', (fg, bg, want) => {
    expect(ratio(fg, bg)).toBe(want);
    expect(ratio(bg, fg)).toBe(want);
  });

  it('reads the colour forms the engine answers, and nothing else', () => {
    expect(parseColor('rgb(1, 2, 3)')).toEqual({ r: 1, g: 2, b: 3, a: 1 });
    expect(parseColor('rgba(1, 2, 3, 0.25)')).toEqual({ r: 1, g: 2, b: 3, a: 0.25 });
    expect(parseColor('rgb(1 2 3 / 50%)')).toEqual({ r: 1, g: 2, b: 3, a: 0.5 });
    expect(parseColor('transparent')).toBeNull();
    expect(gradientColors('linear-gradient(135deg, rgb(249, 77, 58) 0%, rgb(230, 48, 36) 100%)')).toEqual([
      { r: 249, g: 77, b: 58, a: 1 },
      { r: 230, g: 48, b: 36, a: 1 },
    ]);
    expect(gradientColors('url("a.png")')).toEqual([]);
  });

  it('composites a translucent colour over the one below', () => {
    expect(composite(c('rgba(0, 0, 0, 0.5)'), c('rgb(255, 255, 255)'))).toEqual({ r: 127.5, g: 127.5, b: 127.5, a: 1 });
  });

  it.each([
    [14, 400, 4.5],
    [18.66, 400, 4.5],
    [18.66, 700, 3],
    [20, 600, 4.5],
    [24, 400, 3],
  ])('%s px at weight %s needs %s:1', (size, weight, want) => {
    expect(requiredRatio(size, weight)).toBe(want);
  });
});

describe('contrastFailures', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  // jsdom lays nothing out: every element gets a box.
  const laidOut = () => {
    for (const el of document.body.querySelectorAll('*')) {
      el.getBoundingClientRect = () => ({ width: 100, height: 20, top: 0, left: 0, right: 100, bottom: 20 });
    }
  };

  it('finds a text by its composited background: a translucent tint, a faded group, a gradient stop', () => {
    document.body.innerHTML = `
      <div style="background-color: rgb(255, 255, 255)">
        <p style="color: rgb(17, 24, 39); font-size: 14px">正文</p>
        <span style="color: rgb(255, 255, 255); background-color: rgb(34, 197, 94); font-size: 12px">使用中</span>
        <div style="background-color: rgba(0, 0, 0, 0.8)"><span style="color: rgb(255, 255, 255); font-size: 14px">深底白字</span></div>
        <div style="opacity: 0.3"><span style="color: rgb(17, 24, 39); font-size: 14px">淡出的组</span></div>
        <a style="color: rgb(255, 255, 255); background-image: linear-gradient(rgb(21, 128, 61), rgb(134, 239, 172)); font-size: 14px">渐变</a>
        <button disabled style="color: rgb(200, 200, 200); font-size: 14px">停用</button>
      </div>`;
    laidOut();
    const found = contrastFailures(document);
    expect(found.map((f) => f.text)).toEqual(['渐变', '淡出的组', '使用中']);
    expect(found.find((f) => f.text === '使用中')).toMatchObject({
      ratio: 2.28,
      need: 4.5,
      fg: '#ffffff',
      bg: '#22c55e',
    });
    expect(found.find((f) => f.text === '渐变').bg).toBe('#86efac');
  });

  it('scales a group with a brightness filter, its text included, and checks only under a given root', () => {
    expect([brightnessOf('none'), brightnessOf('brightness(1.1)'), brightnessOf('brightness(92%)')]).toEqual([
      1, 1.1, 0.92,
    ]);
    document.body.innerHTML = `
      <div style="background-color: rgb(255, 255, 255)">
        <button id="bright" style="filter: brightness(1.1); background-color: rgb(224, 45, 32); color: rgb(255, 255, 255); font-size: 14px">亮</button>
        <button id="dim" style="filter: brightness(0.92); background-color: rgb(224, 45, 32); color: rgb(255, 255, 255); font-size: 14px">暗</button>
      </div>`;
    laidOut();
    // White on #e02d20 is 4.6:1. Brightened by 10 % the ground lightens and the white stays: 3.89:1.
    // Darkened by 8 % the white text darkens with its ground: 4.42:1.
    expect(contrastFailures(document).map((f) => [f.text, f.ratio])).toEqual([
      ['亮', 3.89],
      ['暗', 4.42],
    ]);
    expect(contrastFailures(document, document.getElementById('dim')).map((f) => f.text)).toEqual(['暗']);
  });
});
