import { CircleAlert, CircleCheck, Download, LoaderCircle, X } from 'lucide-react';

function ResultIcon({ result }) {
  if (result?.success) return <CircleCheck size={20} className="shrink-0 text-green-400" />;
  if (result) return <CircleAlert size={20} className="shrink-0 text-red-400" />;
  return <Download size={20} className="shrink-0 text-white" />;
}

// An update of the command-line tool, reported by check_quillmar_update.
export default function QuillmarUpdateBanner({ info, result, updating, onUpdate, onClose }) {
  return (
    <div className="flex items-center justify-between gap-4 bg-gradient-to-r from-wisp-500 to-purple-600 px-6 py-3 text-white shadow-lg">
      <div className="flex min-w-0 items-center gap-3">
        <ResultIcon result={result} />
        {result ? (
          <p className={result.success ? 'text-sm font-medium text-green-200' : 'text-sm font-medium text-red-200'}>
            {result.message}
          </p>
        ) : (
          <div className="min-w-0">
            <p className="text-sm font-medium">发现新版本 Quillmar {info.latest_version}</p>
            <p className="text-xs text-white/80">当前版本: {info.current_version}</p>
          </div>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        {!result && (
          <button
            type="button"
            onClick={onUpdate}
            disabled={updating}
            className="flex items-center gap-2 rounded-lg bg-white/20 px-4 py-1.5 text-sm font-medium transition-colors hover:bg-white/30"
          >
            {updating ? <LoaderCircle size={16} className="animate-spin" /> : <Download size={16} />}
            {updating ? '更新中...' : '立即更新'}
          </button>
        )}
        <button type="button" aria-label="关闭" onClick={onClose} className="rounded-lg p-1.5 transition-colors hover:bg-white/20">
          <X size={16} />
        </button>
      </div>
    </div>
  );
}
