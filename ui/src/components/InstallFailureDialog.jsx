import { AnimatePresence, motion } from 'framer-motion';
import { AlertCircle, RefreshCw } from 'lucide-react';
import { useModalKeys } from '../hooks/useModalKeys.js';

// Shown when an installation run has failed; the backdrop, Esc and "取消" close it.
export default function InstallFailureDialog({ open, onClose, onRetry }) {
  const dialogRef = useModalKeys(open, { onClose });
  return (
    <AnimatePresence>
      {open && (
        <motion.div
          key="install-failed"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          onClick={onClose}
          data-dialog="install-failed"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 backdrop-blur-sm px-6"
        >
          <motion.div
            ref={dialogRef}
            role="dialog"
            aria-modal="true"
            aria-label="安装失败"
            initial={{ scale: 0.95, opacity: 0 }}
            animate={{ scale: 1, opacity: 1 }}
            exit={{ scale: 0.95, opacity: 0 }}
            transition={{ type: 'spring', damping: 25, stiffness: 300 }}
            onClick={(e) => e.stopPropagation()}
            className="w-full max-w-sm rounded-2xl border border-white/10 bg-[#160404] p-6 shadow-2xl"
          >
            <div className="flex items-center justify-center w-12 h-12 rounded-xl bg-red-500/15 mb-4">
              <AlertCircle className="w-6 h-6 text-red-400" />
            </div>
            <h3 className="text-lg font-semibold text-white">安装失败</h3>
            <p className="mt-2 text-sm text-gray-400">由于网络波动，安装未能完成。是否重新运行安装？</p>
            <div className="mt-6 flex gap-3">
              <button
                type="button"
                onClick={onClose}
                className="flex-1 rounded-xl border border-white/10 bg-white/5 px-4 py-2.5 text-sm text-gray-300 hover:bg-white/10"
              >
                取消
              </button>
              <button
                type="button"
                onClick={onRetry}
                className="flex-1 flex items-center justify-center gap-2 rounded-xl bg-wisp-700 px-4 py-2.5 text-sm font-medium text-white hover:bg-wisp-800"
              >
                <RefreshCw className="w-4 h-4" />
                重新运行安装
              </button>
            </div>
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
