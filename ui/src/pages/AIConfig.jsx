import { useState } from 'react';
import { AnimatePresence } from 'framer-motion';
import clsx from 'clsx';
import { ChevronDown, Plus, Settings, Sparkles, Zap } from 'lucide-react';
import { Busy } from '../components/Busy.jsx';
import Collapse from '../components/Collapse.jsx';
import EmptyState from '../components/EmptyState.jsx';
import LoadErrorBox from '../components/LoadErrorBox.jsx';
import LoadingSpinner from '../components/LoadingSpinner.jsx';
import ProviderCard from '../components/ProviderCard.jsx';
import ProviderDialog from '../components/ProviderDialog.jsx';
import { useAIPage } from '../hooks/useAIPage.js';
import { restartGateway } from '../lib/gateway.js';

function PrimaryModelBar({ primaryModel, testing, onTest }) {
  return (
    <div className="flex items-center gap-4 rounded-2xl border border-gray-100 bg-white p-5 shadow-soft">
      <span className="w-11 h-11 shrink-0 rounded-xl bg-wisp-500/10 text-wisp-500 flex items-center justify-center">
        <Sparkles size={22} />
      </span>
      <div className="flex-1 min-w-0">
        <p className="text-xs text-gray-500">当前使用的模型</p>
        {primaryModel ? (
          <p
            className="mt-0.5 truncate text-base font-semibold text-orange-700"
            title={primaryModel}
            data-testid="primary-model"
          >
            {primaryModel}
          </p>
        ) : (
          <p className="mt-0.5 text-base text-gray-500" data-testid="primary-model">
            未设置，请在下方选择
          </p>
        )}
      </div>
      <button
        type="button"
        onClick={onTest}
        disabled={testing || !primaryModel}
        className="btn-secondary shrink-0 !px-4 !py-2 text-sm inline-flex items-center gap-1.5"
      >
        <Busy busy={testing} icon={Zap} />
        测试
      </button>
    </div>
  );
}

function Notes({ open, onToggle }) {
  return (
    <div className="rounded-2xl border border-gray-100 bg-white shadow-soft overflow-hidden">
      <button
        type="button"
        onClick={onToggle}
        className="focus-ring-inset w-full flex items-center gap-2 px-5 py-3.5 text-left"
      >
        <Settings size={16} className="text-gray-400" />
        <span className="flex-1 text-sm font-medium text-gray-700">高级说明</span>
        <ChevronDown
          size={16}
          className={clsx('text-gray-400 transition-transform duration-200', open && 'rotate-180')}
        />
      </button>
      <Collapse open={open}>
        <div className="space-y-1.5 px-5 pb-4 text-sm text-gray-500">
          <p>• 支持官方模型（deepseek、通义千问等）和自定义 OpenAI/Anthropic 兼容 API</p>
          <p>• 新增/删除当前使用的模型，或修改其配置后，本服务会自动重启生效</p>
        </div>
      </Collapse>
    </div>
  );
}

function ProviderSection({ page }) {
  const { aiConfig, providers, officialProviders, expandedProvider, openDialog } = page;
  return (
    <section>
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-base font-semibold text-gray-900">已配置的AI模型</h2>
        <button
          type="button"
          onClick={() => openDialog(null)}
          className="inline-flex items-center gap-1 rounded-lg bg-wisp-700 px-3 py-1.5 text-sm font-medium text-white hover:bg-wisp-800 transition-colors"
        >
          <Plus size={16} />
          添加AI模型
        </button>
      </div>
      {aiConfig && providers.length === 0 ? (
        <EmptyState
          icon={Plus}
          title="还没有配置任何 AI 模型"
          description="添加第一个模型以开始使用 Quillmar"
          action={
            <button type="button" className="btn-primary" onClick={() => openDialog(null)}>
              添加第一个模型
            </button>
          }
        />
      ) : (
        <div>
          <AnimatePresence initial={false}>
            {providers.map((provider) => (
              <ProviderCard
                key={provider.name}
                provider={provider}
                officialProviders={officialProviders}
                expanded={expandedProvider === provider.name}
                onToggle={() => page.toggleProvider(provider.name)}
                onSetPrimary={page.setPrimary}
                onEdit={openDialog}
                onRestartGateway={restartGateway}
                onDeleteSuccess={page.removeProvider}
                onRefresh={page.reload}
              />
            ))}
          </AnimatePresence>
        </div>
      )}
    </section>
  );
}

export default function AIConfig() {
  const page = useAIPage();
  const [notesOpen, setNotesOpen] = useState(false);
  const { aiConfig, officialProviders, primaryModel, loadError, reload } = page;

  if (page.loading) {
    return <LoadingSpinner size="lg" fullScreen />;
  }

  return (
    <div className="h-full scroll-container">
      <div className="mx-auto max-w-3xl space-y-6 px-6 py-6">
        {loadError && <LoadErrorBox text={loadError} onRetry={reload} />}

        <PrimaryModelBar primaryModel={primaryModel} testing={page.testing} onTest={page.runTest} />

        <ProviderSection page={page} />

        <Notes open={notesOpen} onToggle={() => setNotesOpen((o) => !o)} />
      </div>

      <AnimatePresence>
        {page.dialogOpen && (
          <ProviderDialog
            key="provider-dialog"
            officialProviders={officialProviders}
            editingProvider={page.editingProvider}
            isFirstProvider={!!aiConfig && aiConfig.configured_providers.length === 0}
            primaryModel={primaryModel}
            showToast={page.showToast}
            onRestartGateway={restartGateway}
            onSave={reload}
            onClose={page.closeDialog}
          />
        )}
      </AnimatePresence>
    </div>
  );
}
