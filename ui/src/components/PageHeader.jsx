import clsx from 'clsx';
import { isInsideApp } from '../lib/api.js';
import ServiceControls from './ServiceControls.jsx';

export const pageTitles = {
  dashboard: { title: '概览', description: '服务状态与快捷操作' },
  ai: { title: 'AI 模型配置', description: '配置 AI 提供商和模型' },
  channels: { title: '消息渠道', description: '配置 飞书 QQ 企业微信 钉钉等' },
  settings: { title: '设置', description: '' },
  advanced: { title: '高级', description: '服务详情、实时日志与系统信息' },
  help: { title: '使用帮助', description: '支持指南、视频教程与联系方式' },
};

// `onStart`, `onStop` and `onRestart` go to the service buttons.
export default function PageHeader({ currentPage, running = false, actionLoading = false, ...handlers }) {
  const { title, description } = pageTitles[currentPage] ?? { title: '', description: '' };
  const controls = currentPage !== 'dashboard' && isInsideApp();
  return (
    <header className="titlebar-drag flex min-h-16 shrink-0 flex-wrap items-center justify-between gap-x-4 gap-y-2 border-b border-gray-100 px-6 py-2">
      <div className="titlebar-no-drag min-w-0">
        <h1 className="text-xl font-bold text-gray-900">{title}</h1>
        {description && <p className="text-xs text-gray-500">{description}</p>}
      </div>
      {controls && (
        <div
          className="titlebar-no-drag ml-auto flex shrink-0 items-center gap-3 whitespace-nowrap"
          data-testid="header-controls"
        >
          <div className="flex items-center gap-2 rounded-full bg-gray-100 px-3 py-1.5">
            <span className={clsx('status-dot', running ? 'running' : 'stopped')} />
            <span className="text-sm text-gray-700">{running ? '运行中' : '已停止'}</span>
          </div>
          <ServiceControls size="compact" running={running} actionLoading={actionLoading} {...handlers} />
        </div>
      )}
    </header>
  );
}
