import { AnimatePresence, motion } from 'framer-motion';
import clsx from 'clsx';
import { createPortal } from 'react-dom';
import { useModalKeys } from '../hooks/useModalKeys.js';

// The channels page's modal: a dimmed, blurred backdrop and a dialog that scales and fades in and
// out, with an icon on a coloured circle, a title, a text and the buttons given as children.
// Rendered into the document body, so no transformed ancestor moves it.
// A click on the backdrop or Esc calls onDismiss unless `locked`; clicks inside the dialog do not.
export default function ChannelModal({
  open,
  onDismiss,
  locked = false,
  icon: Icon,
  iconClassName,
  title,
  text,
  children,
}) {
  const dialogRef = useModalKeys(open, { onClose: onDismiss, busy: locked });
  return createPortal(
    <AnimatePresence>
      {open && (
        <motion.div
          key="backdrop"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm p-4"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          onClick={() => {
            if (!locked) onDismiss?.();
          }}
        >
          <motion.div
            ref={dialogRef}
            role="dialog"
            aria-modal="true"
            aria-label={title}
            className="w-full max-w-sm rounded-2xl bg-white p-6 text-center shadow-elegant"
            initial={{ scale: 0.9, opacity: 0 }}
            animate={{ scale: 1, opacity: 1 }}
            exit={{ scale: 0.9, opacity: 0 }}
            onClick={(e) => e.stopPropagation()}
          >
            <div
              className={clsx('mx-auto mb-4 flex h-14 w-14 items-center justify-center rounded-full', iconClassName)}
            >
              <Icon size={26} />
            </div>
            <h3 className="text-lg font-semibold text-gray-900">{title}</h3>
            <p className="mt-2 text-sm text-dark-500">{text}</p>
            {children}
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>,
    document.body,
  );
}
