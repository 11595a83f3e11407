import clsx from 'clsx';
import { LoaderCircle, Play, RotateCcw, Square } from 'lucide-react';
import { isInsideApp } from '../lib/api.js';

export const pageTitles = {
  dashboard: { title: '概览', description: '服务状态与快捷操作' },
  ai: { title: 'AI 模型配置', description: '配置 AI 提供商和模型' },
  channels: { title: '消息渠道', description: '配置 飞书 QQ 企业微信 钉钉等' },
  settings: { title: '设置', description: '' },
  advanced: { title: '高级', description: '服务详情、实时日志与系统信息' },
  help: { title: '使用帮助', description: '支持指南、视频教程与联系方式' },
};

const headerButton =
  'flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-sm font-medium transition-all active:scale-[0.97] disabled:cursor-not-allowed disabled:opacity-50 disabled:active:scale-100';

export default function PageHeader({ currentPage, serviceStatus, onStart, onStop, onRestart, actionLoading = false }) {
  const { title, description } = pageTitles[currentPage] ?? { title: '', description: '' };
  const controls = currentPage !== 'dashboard' && isInsideApp();
  const running = serviceStatus?.running === true;
  return (
    <header className="titlebar-drag flex h-16 shrink-0 items-center justify-between border-b border-gray-100 px-6">
      <div className="titlebar-no-drag">
        <h1 className="text-xl font-bold text-gray-900">{title}</h1>
        {description && <p className="text-xs text-gray-500">{description}</p>}
      </div>
      {controls && (
        <div className="titlebar-no-drag flex items-center gap-3" data-testid="header-controls">
          <div className="flex items-center gap-2 rounded-full bg-gray-100 px-3 py-1.5">
            <span className={clsx('status-dot', running ? 'running' : 'stopped')} />
            <span className="text-sm text-gray-700">{running ? '运行中' : '已停止'}</span>
          </div>
          {running ? (
            <>
              <button
                type="button"
                title="停止服务"
                onClick={onStop}
                disabled={actionLoading}
                className={clsx(headerButton, 'bg-red-500 text-white hover:bg-red-600')}
              >
                <Square size={14} />
                停止
              </button>
              <button
                type="button"
                title="重启服务"
                onClick={onRestart}
                disabled={actionLoading}
                className={clsx(headerButton, 'border border-gray-200 bg-white text-gray-700 hover:bg-gray-50')}
              >
                <RotateCcw size={14} className={clsx(actionLoading && 'animate-spin')} />
                重启
              </button>
            </>
          ) : (
            <button
              type="button"
              title="启动服务"
              onClick={onStart}
              disabled={actionLoading}
              className={clsx(headerButton, 'bg-green-500 text-white hover:bg-green-600')}
            >
              {actionLoading ? <LoaderCircle size={14} className="animate-spin" /> : <Play size={14} />}
              启动
            </button>
          )}
        </div>
      )}
    </header>
  );
}
