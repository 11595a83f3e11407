import { Download } from 'lucide-react';
import UpdateBanner from './UpdateBanner.jsx';

// The program's own update, found by the shell's update check. Under the title: the progress while it
// installs, else the last failure with the back end's text, else the current version.
export default function AppUpdateBanner({ update, progress, failure, updating, onUpdate, onClose }) {
  return (
    <UpdateBanner
      gradient="from-indigo-700 to-blue-700"
      updating={updating}
      updateLabel={updating ? progress || '更新中...' : '立即更新'}
      onUpdate={onUpdate}
      onClose={onClose}
      closeDisabled={updating}
    >
      <Download size={20} className="shrink-0" />
      <div className="min-w-0">
        <p className="text-sm font-medium">发现小珀虫助手新版本 {update.version}</p>
        {!progress && failure ? (
          <p role="alert" className="break-all text-xs font-medium text-white">
            更新安装失败: {failure}
          </p>
        ) : (
          <p className="text-xs text-white/90">{progress || `当前版本: ${update.currentVersion}`}</p>
        )}
      </div>
    </UpdateBanner>
  );
}
