import clsx from 'clsx';
import { Download, X } from 'lucide-react';
import { Busy } from './Busy.jsx';

// The frame of an update banner: `children` on the left, then the update button (unless
// `canUpdate` is false) and the close button. `gradient` names the background's colours.
export default function UpdateBanner({
  gradient,
  canUpdate = true,
  updating,
  updateLabel,
  onUpdate,
  onClose,
  closeDisabled,
  children,
}) {
  return (
    <div
      className={clsx(
        'flex items-center justify-between gap-4 bg-gradient-to-r px-6 py-3 text-white shadow-lg',
        gradient,
      )}
    >
      <div className="flex min-w-0 items-center gap-3">{children}</div>
      <div className="flex shrink-0 items-center gap-2">
        {canUpdate && (
          <button
            type="button"
            onClick={onUpdate}
            disabled={updating}
            className="flex items-center gap-2 rounded-lg bg-black/20 px-4 py-1.5 text-sm font-medium transition-colors hover:bg-black/30"
          >
            <Busy busy={updating} icon={Download} />
            {updateLabel}
          </button>
        )}
        <button
          type="button"
          aria-label="关闭"
          onClick={onClose}
          disabled={closeDisabled}
          className="rounded-lg p-1.5 transition-colors hover:bg-white/20"
        >
          <X size={16} />
        </button>
      </div>
    </div>
  );
}
