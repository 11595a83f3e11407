import { Download, LoaderCircle, X } from 'lucide-react';

// The program's own update, found by the shell's update check.
export default function AppUpdateBanner({ update, progress, updating, onUpdate, onClose }) {
  return (
    <div className="flex items-center justify-between gap-4 bg-gradient-to-r from-indigo-500 to-blue-500 px-6 py-3 text-white shadow-lg">
      <div className="flex min-w-0 items-center gap-3">
        <Download size={20} className="shrink-0" />
        <div className="min-w-0">
          <p className="text-sm font-medium">发现小珀虫助手新版本 {update.version}</p>
          <p className="text-xs text-white/80">{progress || `当前版本: ${update.currentVersion}`}</p>
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <button
          type="button"
          onClick={onUpdate}
          disabled={updating}
          className="flex items-center gap-2 rounded-lg bg-white/20 px-4 py-1.5 text-sm font-medium transition-colors hover:bg-white/30"
        >
          {updating ? <LoaderCircle size={16} className="animate-spin" /> : <Download size={16} />}
          {updating ? progress || '更新中...' : '立即更新'}
        </button>
        <button
          type="button"
          aria-label="关闭"
          onClick={onClose}
          disabled={updating}
          className="rounded-lg p-1.5 transition-colors hover:bg-white/20"
        >
          <X size={16} />
        </button>
      </div>
    </div>
  );
}
