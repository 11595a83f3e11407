import { CircleAlert, CircleCheck, Download } from 'lucide-react';
import UpdateBanner from './UpdateBanner.jsx';

function ResultIcon({ result }) {
  if (result?.success) return <CircleCheck size={20} className="shrink-0 text-green-400" />;
  if (result) return <CircleAlert size={20} className="shrink-0 text-red-400" />;
  return <Download size={20} className="shrink-0 text-white" />;
}

// An update of the command-line tool, reported by check_quillmar_update.
export default function QuillmarUpdateBanner({ info, result, updating, onUpdate, onClose }) {
  return (
    <UpdateBanner
      gradient="from-wisp-700 to-purple-700"
      updating={updating}
      updateLabel={updating ? '更新中...' : '立即更新'}
      canUpdate={!result}
      onUpdate={onUpdate}
      onClose={onClose}
    >
      <ResultIcon result={result} />
      {result ? (
        <p className={result.success ? 'text-sm font-medium text-green-200' : 'text-sm font-medium text-red-100'}>
          {result.message}
        </p>
      ) : (
        <div className="min-w-0">
          <p className="text-sm font-medium">发现新版本 Quillmar {info.latest_version}</p>
          <p className="text-xs text-white/90">当前版本: {info.current_version}</p>
        </div>
      )}
    </UpdateBanner>
  );
}
