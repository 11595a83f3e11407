// Toasts any part of the pages can raise; the root shows them one at a time.

import { looksSecret } from './secrets.js';

const listeners = new Set();

// toast: {type: "success" | "error", message, detail?, action?: {label, run}, life?, docked?}
export function notify(toast) {
  for (const listener of listeners) listener(toast);
}

export function subscribeNotices(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The address with every query or fragment value whose name looks secret replaced by "***".
export function maskLinkSecrets(url) {
  return String(url).replace(/([?#&])([^=&#]*)=([^&#]*)/g, (whole, sep, name) =>
    looksSecret(name) ? `${sep}${name}=***` : whole,
  );
}

async function copyText(text) {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // fall back to the selection below
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand?.('copy');
  document.body.removeChild(area);
  if (!copied) throw new Error('复制失败');
}

export const LINK_TOAST_LIFE_MS = 8000;

// A link the system could not open: the address (masked) with the back end's text, and a button
// that copies the whole address so the user can open it by hand. It is wide and lives long, so it is
// docked: laid above the page, never over its controls.
export function notifyLinkFailure(url, error) {
  notify({
    type: 'error',
    message: `无法打开链接 ${maskLinkSecrets(url)}`,
    detail: error == null ? undefined : maskLinkSecrets(String(error)),
    life: LINK_TOAST_LIFE_MS,
    docked: true,
    action: {
      label: '复制链接',
      run: () =>
        copyText(String(url)).then(
          () => notify({ type: 'success', message: '链接已复制' }),
          (error) => notify({ type: 'error', message: '复制链接失败', detail: String(error) }),
        ),
    },
  });
}
