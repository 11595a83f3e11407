import { useEffect, useRef } from 'react';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

const TEXT_INPUTS = new Set(['text', 'password', 'url', 'email', 'search', 'number', 'tel', '']);

// Open dialogs, the last one on top; only the top one answers keys.
const openDialogs = [];

function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE));
}

function focusFirst(root) {
  const target = root.querySelector('[data-autofocus]') ?? focusables(root)[0] ?? root;
  if (target === root && !root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
  target.focus();
}

function keepTabInside(root, event) {
  const items = focusables(root);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const inside = root.contains(active);
  if (event.shiftKey && (!inside || active === first || active === root)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
  }
}

function isTextField(el) {
  return el?.tagName === 'INPUT' && TEXT_INPUTS.has((el.getAttribute('type') ?? '').toLowerCase());
}

// The modal rules for a dialog: while `open`, focus moves into the element the returned ref is
// attached to, Tab and Shift+Tab stay inside it, Esc calls `onClose` and Enter in a text field
// calls `onSubmit` (when given), neither while `busy`. When it closes, focus goes back to the
// control that had it before.
export function useModalKeys(open, { onClose, onSubmit, busy = false } = {}) {
  const ref = useRef(null);
  const latest = useRef({ onClose, onSubmit, busy });
  latest.current = { onClose, onSubmit, busy };

  useEffect(() => {
    if (!open) return undefined;
    const opener = document.activeElement;
    const entry = {};
    openDialogs.push(entry);
    if (ref.current) focusFirst(ref.current);

    const onKeyDown = (event) => {
      const root = ref.current;
      if (!root || openDialogs[openDialogs.length - 1] !== entry || event.defaultPrevented) return;
      const { onClose: close, onSubmit: submit, busy: running } = latest.current;
      if (event.key === 'Tab') {
        keepTabInside(root, event);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        if (!running) close?.();
      } else if (event.key === 'Enter' && submit && isTextField(event.target) && root.contains(event.target)) {
        event.preventDefault();
        if (!running && !event.isComposing) submit();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      openDialogs.splice(openDialogs.indexOf(entry), 1);
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, [open]);

  return ref;
}
