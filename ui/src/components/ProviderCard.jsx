import { createPortal } from 'react-dom';
import { AnimatePresence, motion, useIsPresent } from 'framer-motion';
import clsx from 'clsx';
import { ChevronDown, Pencil, Trash2 } from 'lucide-react';
import { Busy } from './Busy.jsx';
import { useModalKeys } from '../hooks/useModalKeys.js';
import { useProviderCard } from '../hooks/useProviderCard.js';
import Collapse from './Collapse.jsx';

function UsageBadge({ inUse }) {
  return inUse ? (
    <span className="inline-flex items-center gap-1.5 rounded-full bg-green-700 px-2.5 py-0.5 text-xs font-medium text-white">
      <span className="w-1.5 h-1.5 rounded-full bg-white" />
      使用中
    </span>
  ) : (
    <span className="inline-flex items-center rounded-full bg-slate-100 px-2.5 py-0.5 text-xs font-medium text-slate-600">
      未使用
    </span>
  );
}

function ModelRow({ model, selected, onSelect }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      onClick={onSelect}
      className={clsx(
        'w-full flex items-center gap-3 rounded-xl border px-4 py-3 text-left transition-colors',
        selected ? 'border-wisp-300 bg-wisp-50/60' : 'border-gray-200 hover:border-gray-300',
      )}
    >
      <span
        className={clsx(
          'w-4 h-4 shrink-0 rounded-full border-2 flex items-center justify-center',
          selected ? 'border-wisp-500' : 'border-gray-300',
        )}
      >
        {selected && <span className="w-2 h-2 rounded-full bg-wisp-500" />}
      </span>
      <span className="flex-1 min-w-0">
        <span className="block truncate text-sm font-medium text-gray-900">{model.name}</span>
        <span className="block truncate text-xs text-gray-500 font-mono">{model.id}</span>
      </span>
      {model.is_primary && <span className="shrink-0 text-xs font-medium text-green-700">当前使用</span>}
    </button>
  );
}

function DeleteConfirm({ displayName, deleting, deleteError, onConfirm, onCancel }) {
  const dialogRef = useModalKeys(useIsPresent(), { onClose: onCancel, busy: deleting });
  return createPortal(
    <motion.div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm p-6"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.15 }}
      onClick={() => {
        if (!deleting) onCancel();
      }}
    >
      <motion.div
        ref={dialogRef}
        role="alertdialog"
        aria-modal="true"
        className="w-full max-w-sm rounded-2xl bg-white p-6 shadow-elegant text-center"
        initial={{ scale: 0.95 }}
        animate={{ scale: 1 }}
        exit={{ scale: 0.95 }}
        onClick={(e) => e.stopPropagation()}
      >
        <span className="mx-auto mb-4 w-12 h-12 rounded-full bg-red-50 text-red-500 flex items-center justify-center">
          <Trash2 size={22} />
        </span>
        <h3 className="text-lg font-semibold text-gray-900">确定删除？</h3>
        <p className="mt-2 text-sm text-gray-500 break-all">将删除模型「{displayName}」的配置</p>
        {deleteError && <p className="mt-3 text-sm text-red-600 break-all">{deleteError}</p>}
        <div className="mt-6 flex gap-3">
          <button type="button" disabled={deleting} onClick={onCancel} className="btn-secondary flex-1 !py-2.5 text-sm">
            取消
          </button>
          <button
            type="button"
            disabled={deleting}
            onClick={onConfirm}
            className="flex-1 inline-flex items-center justify-center gap-2 rounded-xl bg-red-600 px-4 py-2.5 text-sm font-medium text-white hover:bg-red-700 transition-colors"
          >
            <Busy busy={deleting} />
            {deleting ? '删除中...' : '确定'}
          </button>
        </div>
      </motion.div>
    </motion.div>,
    document.body,
  );
}

function CardActions({ card, onEdit }) {
  const { selectedModel, selectedIsPrimary, switching, deleting } = card;
  return (
    <div className="mt-4 flex items-center justify-between gap-3">
      <div className="flex items-center gap-1">
        <button
          type="button"
          onClick={onEdit}
          className="inline-flex items-center gap-1.5 rounded-lg px-3 py-2 text-sm text-gray-600 hover:bg-gray-100"
        >
          <Pencil size={15} />
          编辑
        </button>
        <button
          type="button"
          disabled={deleting}
          onClick={card.askDelete}
          className="inline-flex items-center gap-1.5 rounded-lg px-3 py-2 text-sm text-red-600 hover:bg-red-50"
        >
          <Busy busy={deleting} icon={Trash2} size={15} />
          删除
        </button>
      </div>
      {selectedIsPrimary ? (
        <button
          type="button"
          disabled
          className="rounded-xl bg-gray-100 px-5 py-2 text-sm font-medium text-gray-600 !opacity-100 !cursor-default"
        >
          已应用
        </button>
      ) : (
        <button
          type="button"
          disabled={switching || !selectedModel}
          onClick={card.applySelected}
          className="btn-primary !py-2 !px-5 text-sm inline-flex items-center gap-2"
        >
          <Busy busy={switching} size={15} />
          切换并应用
        </button>
      )}
    </div>
  );
}

export default function ProviderCard({ provider, officialProviders, expanded, onToggle, onEdit, ...actions }) {
  const card = useProviderCard(provider, actions);
  const displayName = officialProviders.find((p) => p.id === provider.name)?.name ?? provider.name;
  const providerInUse = provider.models.some((m) => m.is_primary);

  return (
    <motion.div
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, scale: 0.96, height: 0 }}
      transition={{ duration: 0.2 }}
      className="pb-3"
      data-provider={provider.name}
    >
      <div className="rounded-2xl border border-gray-100 bg-white shadow-soft hover:shadow-card-hover transition-shadow overflow-hidden">
        <button
          type="button"
          onClick={onToggle}
          className="focus-ring-inset w-full flex items-center justify-between gap-3 px-5 py-4 text-left"
        >
          <span className="flex items-center gap-3 min-w-0">
            <span className="truncate text-base font-semibold text-gray-900">{displayName}</span>
            <UsageBadge inUse={providerInUse} />
          </span>
          <ChevronDown
            size={18}
            className={clsx('shrink-0 text-gray-400 transition-transform duration-200', expanded && 'rotate-180')}
          />
        </button>
        <Collapse open={expanded}>
          <div className="border-t border-gray-100 px-5 pt-4 pb-5">
            <p className="mb-3 text-xs font-medium text-gray-500">选择要使用的模型</p>
            <div role="radiogroup" className="space-y-2">
              {provider.models.map((m) => (
                <ModelRow
                  key={m.full_id}
                  model={m}
                  selected={m.full_id === card.selectedModel?.full_id}
                  onSelect={() => card.select(m.full_id)}
                />
              ))}
            </div>
            <CardActions card={card} onEdit={() => onEdit(provider)} />
          </div>
        </Collapse>
      </div>
      <AnimatePresence>
        {card.confirmOpen && (
          <DeleteConfirm
            key="confirm"
            displayName={displayName}
            deleting={card.deleting}
            deleteError={card.deleteError}
            onConfirm={card.confirmDelete}
            onCancel={card.cancelDelete}
          />
        )}
      </AnimatePresence>
    </motion.div>
  );
}
