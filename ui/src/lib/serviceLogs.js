// Rules of the gateway log tail on the advanced page.

// Red, yellow and green in shades that read on the white log area.
export const LOG_LINE_COLORS = { error: '#b91c1c', warn: '#a16207', info: '#15803d', plain: '#4b5563' };

// Case-sensitive tests of exactly these spellings, the first match wins.
const LINE_RULES = [
  [['error', 'Error', 'ERROR'], LOG_LINE_COLORS.error],
  [['warn', 'Warn', 'WARN'], LOG_LINE_COLORS.warn],
  [['info', 'Info', 'INFO'], LOG_LINE_COLORS.info],
];

export function getLogLineColor(line) {
  for (const [words, color] of LINE_RULES) {
    if (words.some((w) => line.includes(w))) return color;
  }
  return LOG_LINE_COLORS.plain;
}

// True when two answers hold the same lines in the same order.
export function sameLines(a, b) {
  return a.length === b.length && a.every((line, i) => line === b[i]);
}

export const FOLLOW_BOTTOM_SLACK_PX = 50;

// The view is within the slack of its bottom, so new lines should pull it down.
export function isNearBottom({ scrollHeight, scrollTop, clientHeight }) {
  return scrollHeight - scrollTop <= clientHeight + FOLLOW_BOTTOM_SLACK_PX;
}
