import { AnimatePresence } from 'framer-motion';
import clsx from 'clsx';
import { useEffect } from 'react';
import { useToast } from '../hooks/useToast.js';
import { notifyLinkFailure, subscribeNotices } from '../lib/notices.js';
import Toast from './Toast.jsx';

// The window's one toast host: whatever `notify` raises (each slot one toast at a time), and the
// links of the shell's link script that the system could not open. The toasts stand in a column,
// one under the other; `className` places the column (by default at the top centre of the window).
export default function AppToasts({ className = 'fixed inset-x-0 top-6' }) {
  const { toasts, showToast, dismissToast } = useToast();

  useEffect(() => subscribeNotices((t) => showToast(t.message, t.type, t)), [showToast]);
  useEffect(() => {
    const onLinkFailed = (e) => notifyLinkFailure(e.detail?.url ?? '', e.detail?.error);
    window.addEventListener('quillmar-link-failed', onLinkFailed);
    return () => window.removeEventListener('quillmar-link-failed', onLinkFailed);
  }, []);

  return (
    <div
      data-testid="toast-host"
      className={clsx('pointer-events-none z-[100] flex flex-col items-center gap-2 px-4', className)}
    >
      <AnimatePresence initial={false}>
        {toasts.map((toast) => (
          <Toast
            key={toast.id}
            message={toast.message}
            type={toast.type}
            detail={toast.detail}
            action={toast.action}
            life={toast.life}
            onDismiss={() => dismissToast(toast.id)}
          />
        ))}
      </AnimatePresence>
    </div>
  );
}
