import clsx from 'clsx';
import { AlertTriangle, Trash2, X } from 'lucide-react';
import { Busy } from './Busy.jsx';
import { useModalKeys } from '../hooks/useModalKeys.js';

function ResultBody({ result }) {
  return (
    <div
      data-uninstall-result={result.success ? 'success' : 'failure'}
      className={clsx(
        'rounded-xl border p-4',
        result.success ? 'bg-green-50 border-green-200' : 'bg-red-50 border-red-200',
      )}
    >
      <p className={clsx('text-sm font-medium', result.success ? 'text-green-700' : 'text-red-700')}>
        {result.message}
      </p>
      {result.error && (
        <p className="mt-2 text-xs font-mono text-red-700 break-all whitespace-pre-wrap">{result.error}</p>
      )}
      {result.success && <p className="mt-2 text-xs text-gray-500">对话框将自动关闭...</p>}
    </div>
  );
}

function ListItem({ dot, className, children }) {
  return (
    <li className={clsx('flex items-center gap-2 text-sm', className)}>
      <span className={clsx('w-1.5 h-1.5 rounded-full flex-shrink-0', dot)} />
      {children}
    </li>
  );
}

function ConfirmBody({ fully, uninstalling, onFullyChange, onConfirm, onCancel }) {
  return (
    <div className="space-y-4">
      <p className="text-sm text-gray-600">确定要卸载 Quillmar 吗？</p>
      <label className="group flex items-start gap-3 rounded-xl bg-red-50 p-4 cursor-pointer">
        <input
          type="checkbox"
          checked={fully}
          onChange={(e) => onFullyChange(e.target.checked)}
          className="mt-0.5 w-4 h-4 accent-red-600"
        />
        <span>
          <span className="block text-sm font-bold text-red-800 group-hover:text-red-700">完全卸载</span>
          <span className="block mt-1 text-xs text-red-700">
            勾选此项将同时删除quillmar所有配置以及会话历史数据 (删除 ~/.quillmar 目录)
          </span>
        </span>
      </label>
      <div>
        <p className="text-xs font-semibold tracking-wider text-gray-500 mb-2">此操作将：</p>
        <ul className="space-y-1.5 text-gray-600">
          <ListItem dot="bg-red-400 shadow-[0_0_6px_rgba(248,113,113,0.8)]">停止所有后台服务进程</ListItem>
          <ListItem dot="bg-red-400 shadow-[0_0_6px_rgba(248,113,113,0.8)]">从沙箱中移除核心程序</ListItem>
          {fully ? (
            <ListItem dot="bg-red-600 shadow-[0_0_6px_rgba(220,38,38,0.8)]" className="text-red-600 font-medium italic">
              永久删除quillmar所有配置以及会话历史数据 (删除 ~/.quillmar 目录)
            </ListItem>
          ) : (
            <ListItem dot="bg-wisp-500 shadow-[0_0_6px_rgba(249,77,58,0.6)]" className="text-wisp-700">
              保留配置数据以便下次快速恢复
            </ListItem>
          )}
        </ul>
      </div>
      <div className="flex gap-3 pt-2">
        <button
          type="button"
          onClick={onCancel}
          className="flex-1 rounded-lg border border-gray-200 bg-gray-100 px-4 py-2.5 text-sm text-gray-700 hover:bg-gray-200"
        >
          取消
        </button>
        <button
          type="button"
          onClick={onConfirm}
          disabled={uninstalling}
          className="flex-1 flex items-center justify-center gap-2 rounded-lg bg-red-600 px-4 py-2.5 text-sm font-medium text-white hover:bg-red-700 disabled:opacity-50 disabled:cursor-not-allowed"
        >
          <Busy busy={uninstalling} icon={Trash2} />
          {uninstalling ? '卸载中...' : '确认卸载'}
        </button>
      </div>
    </div>
  );
}

// The uninstall confirmation: a choice between keeping and deleting the configuration, then the outcome.
export default function UninstallDialog({ open, result, onDismiss, ...body }) {
  const dialogRef = useModalKeys(open, { onClose: onDismiss, busy: body.uninstalling });
  if (!open) return null;
  return (
    <div
      data-dialog="uninstall"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-sm"
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-label="确认卸载"
        className="w-full max-w-md mx-4 rounded-2xl bg-white p-6 shadow-2xl"
      >
        <div className="flex items-center gap-3 mb-4">
          <div className="flex items-center justify-center w-10 h-10 rounded-xl bg-red-50 text-red-600">
            <AlertTriangle className="w-5 h-5" />
          </div>
          <h3 className="flex-1 text-lg font-semibold text-gray-900">确认卸载</h3>
          <button type="button" aria-label="关闭" onClick={onDismiss} className="text-gray-400 hover:text-gray-600">
            <X className="w-5 h-5" />
          </button>
        </div>
        {result ? <ResultBody result={result} /> : <ConfirmBody {...body} />}
      </div>
    </div>
  );
}
