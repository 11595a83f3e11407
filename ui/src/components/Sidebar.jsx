import clsx from 'clsx';
import { motion } from 'framer-motion';
import { Bot, LayoutDashboard, LifeBuoy, MessageSquare, Settings, Wrench } from 'lucide-react';
import { useState } from 'react';
import { getAppVersion, isInsideApp } from '../lib/api.js';
import { useDeferredEffect } from '../hooks/useDeferredEffect.js';

export const navItems = [
  { id: 'dashboard', label: '概览', icon: LayoutDashboard },
  { id: 'ai', label: 'AI 配置', icon: Bot },
  { id: 'channels', label: '消息渠道', icon: MessageSquare },
  { id: 'advanced', label: '高级', icon: Wrench },
  { id: 'settings', label: '设置', icon: Settings },
  { id: 'help', label: '使用帮助', icon: LifeBuoy },
];

function useAppVersion() {
  const [version, setVersion] = useState(null);
  useDeferredEffect(() => {
    if (!isInsideApp()) return undefined;
    let live = true;
    getAppVersion().then(
      (v) => live && setVersion(v),
      () => live && setVersion(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export default function Sidebar({ currentPage, onNavigate }) {
  const version = useAppVersion();
  return (
    <aside className="flex w-56 shrink-0 flex-col overflow-hidden rounded-2xl border border-gray-100 bg-white shadow-sm">
      <div className="titlebar-drag flex h-16 items-center justify-center border-b border-gray-100 bg-gradient-to-br from-wisp-50/60 to-white">
        <div className="titlebar-no-drag -ml-3 flex items-center gap-2.5">
          <img src="/logo.png" alt="小珀虫助手" className="h-9 w-9 object-contain" />
          <span className="text-base font-bold text-gray-900">小珀虫助手</span>
        </div>
      </div>
      <nav className="flex-1 space-y-1 p-3">
        {navItems.map(({ id, label, icon: Icon }) => {
          const active = id === currentPage;
          return (
            <button
              key={id}
              type="button"
              data-nav={id}
              onClick={() => onNavigate(id)}
              className={clsx(
                'relative flex w-full items-center gap-3 rounded-xl px-4 py-2.5 text-sm font-medium transition-colors',
                active ? 'bg-wisp-50 text-wisp-700' : 'text-gray-600 hover:bg-gray-50',
              )}
            >
              {active && (
                <motion.span
                  layoutId="activeIndicator"
                  className="absolute left-0 top-1/2 h-5 w-1 -translate-y-1/2 rounded-r-full bg-wisp-500"
                  transition={{ type: 'spring', stiffness: 300, damping: 30 }}
                />
              )}
              <Icon size={18} className={active ? 'text-wisp-500' : 'text-gray-400'} />
              {label}
            </button>
          );
        })}
      </nav>
      <div className="border-t border-gray-100 px-4 py-3 text-center text-xs text-gray-500">
        小珀虫助手{version ? ` v${version}` : ''}
      </div>
    </aside>
  );
}
