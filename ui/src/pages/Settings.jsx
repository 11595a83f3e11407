import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, RefreshCw, Trash2 } from 'lucide-react';
import { Busy } from '../components/Busy.jsx';
import { api, getAppVersion, isInsideApp } from '../lib/api.js';
import { errorText } from '../lib/errors.js';
import { updateCheckLine } from '../lib/settings.js';
import UninstallDialog from '../components/UninstallDialog.jsx';

const CLOSE_DELAY_MS = 2000;

function CardHead({ tile, icon: Icon, title, subtitle }) {
  return (
    <div className="flex items-center gap-3 mb-4">
      <div className={`flex items-center justify-center w-10 h-10 rounded-xl ${tile}`}>
        <Icon className="w-5 h-5" />
      </div>
      <div>
        <h3 className="text-base font-semibold text-gray-900">{title}</h3>
        <p className="text-xs text-gray-500">{subtitle}</p>
      </div>
    </div>
  );
}

export default function Settings({ onEnvironmentChange, checkAppUpdate }) {
  const [dialogOpen, setDialogOpen] = useState(false);
  const [uninstalling, setUninstalling] = useState(false);
  const [fullUninstall, setFullUninstall] = useState(false);
  const [uninstallResult, setUninstallResult] = useState(null);
  const [checking, setChecking] = useState(false);
  const [checkResult, setCheckResult] = useState(null);
  const closeTimer = useRef(null);
  const inside = isInsideApp();

  useEffect(() => () => clearTimeout(closeTimer.current), []);

  async function handleCheckUpdate() {
    if (!isInsideApp()) return;
    setChecking(true);
    setCheckResult(null);
    try {
      const outcome = await checkAppUpdate();
      if ('failure' in outcome) {
        // A failed check is shown as such, never as "up to date".
        setCheckResult({ update_available: false, current_version: '--', error: errorText(outcome.failure) });
      } else if (outcome.installedVersion) {
        setCheckResult({ update_available: false, installed_version: outcome.installedVersion });
      } else if (outcome.update) {
        const { update } = outcome;
        setCheckResult({
          update_available: true,
          current_version: update.currentVersion,
          latest_version: update.version,
        });
      } else {
        let version = '--';
        try {
          version = await getAppVersion();
        } catch {
          version = '--';
        }
        setCheckResult({ update_available: false, current_version: version });
      }
    } finally {
      setChecking(false);
    }
  }

  async function handleUninstall() {
    setUninstalling(true);
    setUninstallResult(null);
    try {
      const result = await api.uninstallQuillmar(fullUninstall);
      setUninstallResult(result);
      if (result && result.success) {
        onEnvironmentChange?.();
        closeTimer.current = setTimeout(() => setDialogOpen(false), CLOSE_DELAY_MS);
      }
    } catch (failure) {
      setUninstallResult({ success: false, message: '卸载过程中发生错误', error: errorText(failure) });
    } finally {
      setUninstalling(false);
    }
  }

  const line = updateCheckLine(checkResult);

  return (
    <div className="scroll-container h-full pr-2" data-page="settings">
      <div className="max-w-2xl space-y-6 p-6">
        {inside && (
          <section className="rounded-2xl border border-gray-200 bg-white p-6 shadow-soft">
            <CardHead
              tile="bg-indigo-50 text-indigo-600"
              icon={RefreshCw}
              title="应用更新"
              subtitle="检查小珀虫助手是否有新版本"
            />
            <button
              type="button"
              onClick={handleCheckUpdate}
              disabled={checking}
              className="flex items-center gap-2 rounded-lg bg-indigo-600 px-4 py-2 text-sm font-medium text-white transition hover:bg-indigo-700 disabled:opacity-50 disabled:cursor-not-allowed"
            >
              <Busy busy={checking} icon={RefreshCw} />
              {checking ? '检查中...' : '检查更新'}
            </button>
            {line && (
              <p data-update-line className="mt-3 text-sm text-gray-500">
                {line}
              </p>
            )}
          </section>
        )}
        <section className="rounded-2xl border border-gray-200 bg-white p-6 shadow-soft">
          <CardHead
            tile="bg-red-50 text-red-600"
            icon={AlertTriangle}
            title="危险操作"
            subtitle="以下操作不可撤销，请谨慎操作"
          />
          <button
            type="button"
            onClick={() => setDialogOpen(true)}
            className="flex items-center gap-2 rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white transition hover:bg-red-700"
          >
            <Trash2 className="w-4 h-4" />
            卸载 Quillmar
          </button>
        </section>
      </div>
      <UninstallDialog
        open={dialogOpen}
        result={uninstallResult}
        fully={fullUninstall}
        uninstalling={uninstalling}
        onFullyChange={setFullUninstall}
        onConfirm={handleUninstall}
        onCancel={() => setDialogOpen(false)}
        onDismiss={() => {
          setDialogOpen(false);
          setUninstallResult(null);
          setFullUninstall(false);
        }}
      />
    </div>
  );
}
