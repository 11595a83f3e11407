import { AnimatePresence, motion } from 'framer-motion';
import clsx from 'clsx';
import { useEffect } from 'react';
import { useToast } from '../hooks/useToast.js';
import { notifyLinkFailure, subscribeNotices } from '../lib/notices.js';
import Toast from './Toast.jsx';

function toastOf(toast, dismissToast) {
  return (
    <Toast
      key={toast.id}
      message={toast.message}
      type={toast.type}
      detail={toast.detail}
      action={toast.action}
      life={toast.life}
      onDismiss={() => dismissToast(toast.id)}
    />
  );
}

// The window's one toast host: whatever `notify` raises (each slot one toast at a time), and the
// links of the shell's link script that the system could not open. The toasts stand in a column,
// one under the other; `className` places the column (by default at the top centre of the window).
// With `dock`, the host holds `children` (a flex column's rest): docked toasts are laid in the flow
// above them, so the content moves down rather than lying under them, and the column floats over
// the content below the docked ones.
export default function AppToasts({ className = 'fixed inset-x-0 top-6', dock = false, children = null }) {
  const { toasts, showToast, dismissToast } = useToast();

  useEffect(() => subscribeNotices((t) => showToast(t.message, t.type, t)), [showToast]);
  useEffect(() => {
    const onLinkFailed = (e) => notifyLinkFailure(e.detail?.url ?? '', e.detail?.error);
    window.addEventListener('quillmar-link-failed', onLinkFailed);
    return () => window.removeEventListener('quillmar-link-failed', onLinkFailed);
  }, []);

  const floating = dock ? toasts.filter((t) => !t.docked) : toasts;
  const docked = dock ? toasts.filter((t) => t.docked) : [];
  const host = (
    <div
      data-testid="toast-host"
      className={clsx('pointer-events-none z-[100] flex flex-col items-center gap-2 px-4', className)}
    >
      <AnimatePresence initial={false}>{floating.map((t) => toastOf(t, dismissToast))}</AnimatePresence>
    </div>
  );
  if (!dock) {
    return (
      <>
        {children}
        {host}
      </>
    );
  }
  return (
    <>
      <div data-testid="toast-dock" className="shrink-0">
        <AnimatePresence initial={false}>
          {docked.map((t) => (
            <motion.div
              key={t.id}
              className="overflow-hidden"
              initial={{ height: 0 }}
              animate={{ height: 'auto' }}
              exit={{ height: 0 }}
              transition={{ duration: 0.2 }}
            >
              <div className="flex justify-center px-6 pt-3">{toastOf(t, dismissToast)}</div>
            </motion.div>
          ))}
        </AnimatePresence>
      </div>
      <div className="relative min-h-0 flex-1">
        {children}
        {host}
      </div>
    </>
  );
}
