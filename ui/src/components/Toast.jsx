import { useEffect, useRef } from 'react';
import { motion } from 'framer-motion';
import clsx from 'clsx';
import { CircleCheck, CircleX } from 'lucide-react';

export const TOAST_LIFE_MS = 3000;

// A transient message pill at the top centre. It dismisses itself TOAST_LIFE_MS after it is shown
// or on a click. Render it inside AnimatePresence, keyed per toast, so a new toast replaces the
// old one and gets its own time.
export default function Toast({ message, type, onDismiss }) {
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  useEffect(() => {
    const timer = setTimeout(() => dismiss.current(), TOAST_LIFE_MS);
    return () => clearTimeout(timer);
  }, []);

  const success = type === 'success';
  const Icon = success ? CircleCheck : CircleX;
  return (
    <motion.div
      role="status"
      className={clsx(
        'fixed top-6 left-1/2 z-[100] flex max-w-[80vw] cursor-pointer items-center gap-2 rounded-full px-5 py-2.5 text-sm font-medium text-white shadow-elegant',
        success ? 'bg-green-500' : 'bg-red-500',
      )}
      style={{ x: '-50%' }}
      initial={{ opacity: 0, y: -20 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -20 }}
      transition={{ duration: 0.2 }}
      onClick={() => dismiss.current()}
    >
      <Icon size={18} className="shrink-0" />
      <span className="break-all">{message}</span>
    </motion.div>
  );
}
