import { AnimatePresence } from 'framer-motion';
import { useEffect } from 'react';
import { useToast } from '../hooks/useToast.js';
import { notifyLinkFailure, subscribeNotices } from '../lib/notices.js';
import Toast from './Toast.jsx';

// The window's toasts: whatever `notify` raises, and the links of the shell's link script that
// the system could not open.
export default function AppToasts() {
  const { toast, showToast, dismissToast } = useToast();

  useEffect(() => subscribeNotices((t) => showToast(t.message, t.type, t)), [showToast]);
  useEffect(() => {
    const onLinkFailed = (e) => notifyLinkFailure(e.detail?.url ?? '', e.detail?.error);
    window.addEventListener('quillmar-link-failed', onLinkFailed);
    return () => window.removeEventListener('quillmar-link-failed', onLinkFailed);
  }, []);

  return (
    <AnimatePresence>
      {toast && (
        <Toast
          key={toast.id}
          message={toast.message}
          type={toast.type}
          detail={toast.detail}
          action={toast.action}
          life={toast.life}
          onDismiss={() => dismissToast(toast.id)}
        />
      )}
    </AnimatePresence>
  );
}
