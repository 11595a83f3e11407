// Text contrast as WCAG 2 measures it, over a rendered document. Self-contained (no imports): the
// end-to-end suites run this file's text in the real window, with `export` taken off.

// "rgb(1, 2, 3)" / "rgba(1, 2, 3, 0.5)" / "rgb(1 2 3 / 50%)" -> {r, g, b, a}; null for anything else.
export function parseColor(text) {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+)(%?))?\s*\)$/.exec(
    String(text).trim(),
  );
  if (!m) return null;
  let a = m[4] === undefined ? 1 : Number(m[4]);
  if (m[5] === '%') a /= 100;
  return { r: Number(m[1]), g: Number(m[2]), b: Number(m[3]), a };
}

// Colour `top` (with its alpha) painted over the opaque colour `below`.
export function composite(top, below) {
  const a = top.a;
  return {
    r: top.r * a + below.r * (1 - a),
    g: top.g * a + below.g * (1 - a),
    b: top.b * a + below.b * (1 - a),
    a: 1,
  };
}

function channel(v) {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function luminance({ r, g, b }) {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

// The contrast ratio of two opaque colours, from 1 to 21.
export function contrastRatio(x, y) {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

// Large text: at least 24 px, or at least 18.66 px (14 pt) and bold.
export function requiredRatio(fontSizePx, fontWeight) {
  const large = fontSizePx >= 24 || (fontSizePx >= 18.66 && Number(fontWeight) >= 700);
  return large ? 3 : 4.5;
}

// The colours named by a background image's gradients ("linear-gradient(135deg, rgb(..) 0%, ..)").
export function gradientColors(image) {
  if (!image || !image.includes('gradient')) return [];
  return (image.match(/rgba?\([^)]*\)/g) || []).map(parseColor).filter(Boolean);
}

const WHITE = { r: 255, g: 255, b: 255, a: 1 };

// The factor of the brightness() functions in a computed `filter` ("brightness(1.1)", "brightness(92%)"); 1 for none.
export function brightnessOf(filter) {
  let factor = 1;
  for (const m of String(filter || '').matchAll(/brightness\(\s*([\d.]+)(%?)\s*\)/g)) {
    factor *= m[2] === '%' ? Number(m[1]) / 100 : Number(m[1]);
  }
  return factor;
}

// An opaque colour with a brightness filter applied (each channel scaled, then clamped).
export function brighten(colour, factor) {
  const scale = (v) => Math.min(255, v * factor);
  return { r: scale(colour.r), g: scale(colour.g), b: scale(colour.b), a: 1 };
}

// The layers from the root element down to `el`: the background colours each may show (a gradient
// gives one per stop), its opacity and its brightness filter.
function layersOf(el, win) {
  const chain = [];
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
    const style = win.getComputedStyle(e);
    const stops = gradientColors(style.backgroundImage);
    const colour = parseColor(style.backgroundColor);
    const backs = stops.length ? stops : [colour && colour.a > 0 ? colour : null];
    chain.unshift({
      backs,
      opacity: style.opacity === '' ? 1 : Number(style.opacity),
      brightness: brightnessOf(style.filter),
    });
  }
  return chain;
}

// Every pair (text colour, background colour) the text may show, composited as painted: each
// layer's background over what lies below, a brightness filter scaling its whole group as painted,
// and an opacity below 1 mixing that group with the backdrop. A gradient behind the text gives one
// pair per stop.
function paintedPairs(chain, i, backdrop, fg) {
  const level = chain[i];
  const out = [];
  for (const back of level.backs) {
    const inner = back ? composite(back, backdrop) : backdrop;
    const pairs =
      i === chain.length - 1 ? [{ bg: inner, fg: composite(fg, inner) }] : paintedPairs(chain, i + 1, inner, fg);
    for (const pair of pairs) {
      const b = level.brightness;
      const p = b === 1 ? pair : { bg: brighten(pair.bg, b), fg: brighten(pair.fg, b) };
      const o = level.opacity;
      out.push(o >= 1 ? p : { bg: composite({ ...p.bg, a: o }, backdrop), fg: composite({ ...p.fg, a: o }, backdrop) });
    }
  }
  return out;
}

// Inactive controls are exempt, and so is what the user cannot see.
function exempt(el, win) {
  if (el.closest('[disabled], [aria-disabled="true"], [aria-hidden="true"], svg')) return true;
  const rect = el.getBoundingClientRect();
  if (rect.width < 2 || rect.height < 2) return true;
  const style = win.getComputedStyle(el);
  return style.visibility !== 'visible';
}

function ownText(el) {
  if (el.matches('input:not([type=checkbox]):not([type=radio]), textarea')) return el.value;
  if (el.matches('select')) return el.selectedOptions[0]?.textContent ?? '';
  return Array.from(el.childNodes)
    .filter((n) => n.nodeType === 3)
    .map((n) => n.textContent)
    .join('')
    .trim();
}

function describe(el) {
  const id = el.getAttribute('data-testid');
  const cls = typeof el.className === 'string' ? el.className.split(/\s+/).slice(0, 6).join('.') : '';
  return `${el.tagName.toLowerCase()}${id ? `[data-testid=${id}]` : ''}${cls ? `.${cls}` : ''}`;
}

const hex = ({ r, g, b }) => `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;

// The texts of `doc` (of `root` and what it holds, when given) whose contrast against their
// composited background is below what WCAG AA asks: [{text, ratio, need, fg, bg, where}], worst first.
export function contrastFailures(doc, root = null) {
  const win = doc.defaultView;
  const failures = [];
  const elements = root ? [root, ...root.querySelectorAll('*')] : doc.body.querySelectorAll('*');
  for (const el of elements) {
    const text = ownText(el);
    if (!text || exempt(el, win)) continue;
    const style = win.getComputedStyle(el);
    const fg = parseColor(style.color);
    if (!fg || fg.a === 0) continue;
    const need = requiredRatio(parseFloat(style.fontSize), style.fontWeight);
    const pairs = paintedPairs(layersOf(el, win), 0, WHITE, fg);
    const worst = pairs
      .map((p) => ({ ...p, ratio: contrastRatio(p.fg, p.bg) }))
      .reduce((w, p) => (p.ratio < w.ratio ? p : w));
    if (worst.ratio < need) {
      failures.push({
        text: text.slice(0, 40),
        ratio: Math.round(worst.ratio * 100) / 100,
        need,
        fg: hex(worst.fg),
        bg: hex(worst.bg),
        where: describe(el),
      });
    }
  }
  return failures.sort((x, y) => x.ratio - y.ratio);
}
