// Reading the Feishu onboarding tool's output: which pieces to skip, the authorisation link in a
// piece, its QR code, and the status checks after the tool has ended.

import QRCode from 'qrcode';

const IGNORED_WORDS = ['id mismatch', 'config warnings', 'plugins.entries.quillmar-lark', 'fetching'];

export function isIgnoredOutput(piece) {
  const lower = piece.toLowerCase();
  return IGNORED_WORDS.some((w) => lower.includes(w)) || lower.trim().startsWith('error:');
}

// ESC "[" digits and ";" then "m".
// eslint-disable-next-line no-control-regex -- the escape character is what is matched
const COLOUR_SEQUENCE = /\x1b\[[0-9;]*m/g;
// The first "https://" that starts a run of non-white-space holding "feishu" or "lark".
const LINK = /https:\/\/(?=\S*?(?:feishu|lark))\S*/;

function isPrintableAscii(code) {
  return code >= 0x20 && code <= 0x7e;
}

// The Feishu link in one piece of output, or null. Each piece is read by itself.
export function extractFeishuLink(piece) {
  if (typeof piece !== 'string' || isIgnoredOutput(piece)) return null;
  const match = LINK.exec(piece.replace(COLOUR_SEQUENCE, ''));
  if (!match) return null;
  let link = match[0];
  while (link.length > 0 && !isPrintableAscii(link.charCodeAt(link.length - 1))) link = link.slice(0, -1);
  return link;
}

export const QR_OPTIONS = { errorCorrectionLevel: 'M', width: 280, margin: 2 };

// A PNG data URL of the link's QR code.
export function renderFeishuQr(link) {
  return QRCode.toDataURL(link, QR_OPTIONS);
}

export const CONFIRM_CHECKS = 10;
export const CONFIRM_INTERVAL_MS = 500;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// After a successful end: up to ten checks 500 ms apart until the status says configured, then one
// final check whose answer is kept whatever it says, and answered: it decides whether the
// configuration is done. A failed check ends it all (rejects), so the status keeps the value last
// stored. `alive()` false stops the remaining checks quietly (answers null).
export async function confirmFeishuConfigured({ check, store, wait = sleep, alive = () => true }) {
  for (let i = 0; i < CONFIRM_CHECKS && alive(); i++) {
    const status = await check();
    if (!alive()) return null;
    if (status?.configured) {
      store(status);
      break;
    }
    await wait(CONFIRM_INTERVAL_MS);
  }
  if (!alive()) return null;
  const status = await check();
  if (!alive()) return null;
  store(status);
  return status;
}

// What the panel says after a session that did not end configured.
export const FEISHU_NOT_DONE = '飞书配置未完成';
export const FEISHU_UNCONFIRMED = '配置工具已退出，但未检测到飞书配置，请重新运行配置向导';
