import { Download } from 'lucide-react';
import UpdateBanner from './UpdateBanner.jsx';

// The program's own update, found by the shell's update check.
export default function AppUpdateBanner({ update, progress, updating, onUpdate, onClose }) {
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
        <p className="text-xs text-white/90">{progress || `当前版本: ${update.currentVersion}`}</p>
      </div>
    </UpdateBanner>
  );
}
