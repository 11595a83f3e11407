import { AnimatePresence } from 'framer-motion';
import Toast from '../components/Toast.jsx';
import { useToast } from '../hooks/useToast.js';

// The page's use of the toast: one at a time, keyed and dismissed by id. `show` raises one in the
// host rendered last.
let raise;
export function ToastHost() {
  const { toast, showToast, dismissToast } = useToast();
  raise = showToast;
  return (
    <AnimatePresence>
      {toast && <Toast key={toast.id} message={toast.message} type={toast.type} onDismiss={() => dismissToast(toast.id)} />}
    </AnimatePresence>
  );
}

export const show = (...args) => raise(...args);
