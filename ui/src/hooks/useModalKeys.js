import { useEffect, useLayoutEffect, useRef } from 'react';
import { namedKey } from '../lib/keys.js';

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
  // Moved by a key: the ring shows, also when the focus came from the body after a click.
  if (event.shiftKey && (!inside || active === first || active === root)) {
    event.preventDefault();
    last.focus({ focusVisible: true });
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus({ focusVisible: true });
  }
}

function isTextField(el) {
  return el?.tagName === 'INPUT' && TEXT_INPUTS.has((el.getAttribute('type') ?? '').toLowerCase());
}

function canTakeFocus(el) {
  return el instanceof HTMLElement && el.isConnected && el !== document.body && !el.matches(':disabled');
}

const insideDialog = (el) => el instanceof Element && el.closest('[aria-modal="true"]') !== null;

// Focus left on the page body, or on a dialog that is closing while none is open.
function focusIsFree() {
  const active = document.activeElement;
  return !active || active === document.body || (openDialogs.length === 0 && insideDialog(active));
}

// The control that opened a dialog: the focused one, or, when the focus had nowhere to stay (its
// control was disabled while its action ran, or it sat in a dialog that is closing), the last
// control focused outside any dialog.
function openerOf(lastFocused) {
  if (!focusIsFree()) return document.activeElement;
  return lastFocused instanceof HTMLElement && lastFocused.isConnected ? lastFocused : null;
}

// The first control of the opener's nearest ancestor that is still on the page, short of the body.
function nearestControl(ancestors) {
  const scope = ancestors.find((el) => el.isConnected && el !== document.body && el !== document.documentElement);
  return scope ? (focusables(scope).find(canTakeFocus) ?? null) : null;
}

// Gives the focus back to `opener`. A disabled opener gets it once it is enabled again, unless
// the focus went elsewhere meanwhile; an opener gone from the page hands it to the nearest control
// of its form. Answers a function that stops waiting.
function returnFocus(opener, ancestors) {
  if (!opener) return () => {};
  if (canTakeFocus(opener)) {
    opener.focus();
    return () => {};
  }
  if (!opener.isConnected) {
    nearestControl(ancestors)?.focus();
    return () => {};
  }
  const observer = new MutationObserver(() => {
    if (!opener.isConnected) {
      observer.disconnect();
      if (focusIsFree()) nearestControl(ancestors)?.focus();
    } else if (canTakeFocus(opener)) {
      observer.disconnect();
      if (focusIsFree()) opener.focus();
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  return () => observer.disconnect();
}

function ancestorsOf(el) {
  const list = [];
  for (let node = el?.parentElement; node; node = node.parentElement) list.push(node);
  return list;
}

// The modal rules for a dialog: while `open`, focus moves into the element the returned ref is
// attached to, Tab and Shift+Tab stay inside it, Esc calls `onClose` and Enter in a text field
// calls `onSubmit` (when given), neither while `busy`. When it closes, focus goes back to the
// control that opened it (see returnFocus).
export function useModalKeys(open, { onClose, onSubmit, busy = false } = {}) {
  const ref = useRef(null);
  const latest = useRef({ onClose, onSubmit, busy });
  latest.current = { onClose, onSubmit, busy };
  const lastFocused = useRef(null);
  const stopWaiting = useRef(() => {});

  // In place from the commit that mounts the dialog, so a focus given before the effects run is noted too.
  useLayoutEffect(() => {
    const note = (event) => {
      if (!insideDialog(event.target)) lastFocused.current = event.target;
    };
    document.addEventListener('focusin', note);
    return () => {
      document.removeEventListener('focusin', note);
      stopWaiting.current();
    };
  }, []);

  useEffect(() => {
    if (!open) return undefined;
    stopWaiting.current();
    const opener = openerOf(lastFocused.current);
    const ancestors = ancestorsOf(opener);
    const entry = {};
    openDialogs.push(entry);
    if (ref.current) focusFirst(ref.current);

    const onKeyDown = (event) => {
      const root = ref.current;
      if (!root || openDialogs[openDialogs.length - 1] !== entry || event.defaultPrevented) return;
      const { onClose: close, onSubmit: submit, busy: running } = latest.current;
      const name = namedKey(event);
      if (name === 'Tab') {
        keepTabInside(root, event);
      } else if (name === 'Escape') {
        event.preventDefault();
        if (!running) close?.();
      } else if (name === 'Enter' && submit && isTextField(event.target) && root.contains(event.target)) {
        event.preventDefault();
        if (!running) submit();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      openDialogs.splice(openDialogs.indexOf(entry), 1);
      stopWaiting.current = returnFocus(opener, ancestors);
    };
  }, [open]);

  return ref;
}
