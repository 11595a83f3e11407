import { useEffect, useRef } from 'react';
import { motion } from 'framer-motion';
import clsx from 'clsx';
import { CircleCheck, CircleX } from 'lucide-react';

export const TOAST_LIFE_MS = 3000;

// A transient message, with an optional second line (`detail`, e.g. the back end's text) and one
// button (`action`: {label, run}). It dismisses itself `life` ms after it is shown or on a click
// beside the button. The host places it; render it inside AnimatePresence, keyed per toast, so a
// new toast replaces the old one and gets its own time.
export default function Toast({ message, type, detail, action, life = TOAST_LIFE_MS, onDismiss }) {
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  useEffect(() => {
    const timer = setTimeout(() => dismiss.current(), life);
    return () => clearTimeout(timer);
  }, [life]);

  const success = type === 'success';
  const Icon = success ? CircleCheck : CircleX;
  return (
    <motion.div
      role="status"
      data-toast={type}
      layout="position"
      className={clsx(
        'pointer-events-auto flex max-w-full cursor-pointer items-center gap-2 px-5 py-2.5 text-sm font-medium text-white shadow-elegant',
        detail || action ? 'rounded-2xl' : 'rounded-full',
        success ? 'bg-green-700' : 'bg-red-700',
      )}
      initial={{ opacity: 0, y: -20 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -20 }}
      transition={{ duration: 0.2 }}
      onClick={() => dismiss.current()}
    >
      <Icon size={18} className="shrink-0" />
      <span className="min-w-0">
        <span className="block break-all">{message}</span>
        {detail && <span className="mt-0.5 block break-all text-xs font-normal text-white">{detail}</span>}
      </span>
      {action && (
        <button
          type="button"
          className="ml-2 shrink-0 rounded-full bg-white/20 px-3 py-1 text-xs font-medium hover:bg-white/30"
          onClick={(e) => {
            e.stopPropagation();
            action.run();
          }}
        >
          {action.label}
        </button>
      )}
    </motion.div>
  );
}
