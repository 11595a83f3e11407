import { AnimatePresence, motion, useIsPresent } from 'framer-motion';
import clsx from 'clsx';
import { ChevronRight, ExternalLink, Eye, EyeOff, Plus, Settings, Trash2, CircleX } from 'lucide-react';
import { Busy } from './Busy.jsx';
import { useModalKeys } from '../hooks/useModalKeys.js';
import { useProviderDialog } from '../hooks/useProviderDialog.js';
import { isEnter } from '../lib/keys.js';
import { CUSTOM, DEFAULT_OLLAMA_URL, OLLAMA, docLinkFor, openExternal, tutorialSelection } from '../lib/providers.js';

const KEY_PLACEHOLDER = 'sk-...';
const CUSTOM_URL_PLACEHOLDER = 'https://api.example.com/v1';

function TutorialButton({ link }) {
  if (!link) return null;
  return (
    <button
      type="button"
      onClick={() => openExternal(link)}
      className="inline-flex items-center gap-1.5 rounded-lg border border-wisp-200 bg-wisp-50 px-3 py-1.5 text-xs font-medium text-wisp-700 hover:bg-wisp-100 transition-colors"
    >
      <ExternalLink size={14} />
      配置教程
    </button>
  );
}

function Label({ children, note }) {
  return (
    <label className="block text-sm font-medium text-gray-700 mb-1.5">
      {children}
      {note && <span className="text-gray-500 font-normal">{note}</span>}
    </label>
  );
}

// The form's API key input with its show/hide toggle; `onEdit` runs before each change is kept.
function KeyField({ form, set, onEdit, placeholder, autoFocus }) {
  const show = form.showApiKey;
  return (
    <div className="relative">
      <input
        type={show ? 'text' : 'password'}
        className="input-base pr-11"
        value={form.apiKeyInput}
        placeholder={placeholder}
        autoFocus={autoFocus}
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => {
          onEdit?.();
          set({ apiKeyInput: e.target.value });
        }}
      />
      <button
        type="button"
        onClick={() => set({ showApiKey: !show })}
        aria-label={show ? '隐藏 API Key' : '显示 API Key'}
        className="absolute right-3 top-1/2 -translate-y-1/2 text-gray-400 hover:text-gray-600"
      >
        {show ? <EyeOff size={18} /> : <Eye size={18} />}
      </button>
    </div>
  );
}

function AddButton({ disabled, tinted, onClick }) {
  return (
    <button
      type="button"
      aria-label="添加模型"
      disabled={disabled}
      onClick={onClick}
      className={clsx(
        'shrink-0 w-11 rounded-lg flex items-center justify-center transition-colors',
        tinted ? 'bg-wisp-500 text-white hover:bg-wisp-600' : 'bg-gray-100 text-gray-400',
      )}
    >
      <Plus size={18} />
    </button>
  );
}

function OllamaModels({ form, set, clearError, placeholder }) {
  const addModel = () => {
    const name = form.ollamaModelInput.trim();
    if (name === '' || form.ollamaModelIds.some((m) => m.trim() === name)) return;
    set({ ollamaModelIds: [...form.ollamaModelIds, name], ollamaModelInput: '' });
  };
  const holdsText = form.ollamaModelInput.trim() !== '';
  return (
    <div className="space-y-2">
      <div className="flex gap-2">
        <input
          className="input-base"
          value={form.ollamaModelInput}
          placeholder={placeholder}
          onChange={(e) => set({ ollamaModelInput: e.target.value })}
          onKeyDown={(e) => {
            if (isEnter(e)) {
              e.preventDefault();
              addModel();
            }
          }}
        />
        <AddButton disabled={!holdsText} tinted={holdsText} onClick={addModel} />
      </div>
      {form.ollamaModelIds.map((id, index) => (
        <div key={index} className="flex gap-2">
          <input
            className="input-base"
            value={id}
            placeholder="请输入模型名称"
            onChange={(e) => {
              clearError();
              set({ ollamaModelIds: form.ollamaModelIds.map((m, i) => (i === index ? e.target.value : m)) });
            }}
          />
          <button
            type="button"
            aria-label="删除模型"
            onClick={() => {
              clearError();
              set({ ollamaModelIds: form.ollamaModelIds.filter((_, i) => i !== index) });
            }}
            className="shrink-0 w-11 rounded-lg flex items-center justify-center text-gray-400 hover:text-red-500 hover:bg-red-50 transition-colors"
          >
            <Trash2 size={18} />
          </button>
        </div>
      ))}
    </div>
  );
}

function OllamaAddress({ form, set, clearError }) {
  return (
    <div>
      <Label>Ollama 服务地址</Label>
      <input
        className="input-base"
        value={form.ollamaBaseUrl}
        placeholder={DEFAULT_OLLAMA_URL}
        autoFocus
        onChange={(e) => {
          clearError();
          set({ ollamaBaseUrl: e.target.value });
        }}
      />
    </div>
  );
}

function PanelTitle({ title, subtitle, link }) {
  return (
    <div className="flex items-start justify-between gap-4">
      <div className="min-w-0">
        <h3 className="text-lg font-semibold text-gray-900 truncate">{title}</h3>
        {subtitle && <p className="mt-1 text-sm text-gray-500 break-all">{subtitle}</p>}
      </div>
      <TutorialButton link={link} />
    </div>
  );
}

function OllamaAddPanel({ preset, form, set, clearError }) {
  return (
    <div className="space-y-5">
      <PanelTitle title={preset.name} subtitle="本地运行，需填写服务地址和要使用的模型" link={docLinkFor(OLLAMA)} />
      <div>
        <OllamaAddress form={form} set={set} clearError={clearError} />
        <p className="mt-1.5 text-xs text-gray-500">本地默认 http://localhost:11434，远程请填写实际地址</p>
      </div>
      <div>
        <Label note="(至少一个)">模型列表 </Label>
        <p className="mb-2 text-xs text-gray-500">
          请确保已在 Ollama 中拉取对应模型，如{' '}
          <code className="px-1 py-0.5 rounded bg-gray-100 text-gray-600 font-mono">ollama pull llama3</code>
        </p>
        <OllamaModels form={form} set={set} clearError={clearError} placeholder="如 qwen2、mistral、phi..." />
      </div>
    </div>
  );
}

function PresetAddPanel({ preset, form, set, clearError }) {
  return (
    <div className="space-y-5">
      <PanelTitle
        title={preset.name}
        subtitle={`${preset.suggested_models.length} 个模型将全部安装`}
        link={docLinkFor(preset.id)}
      />
      <div>
        <Label note={preset.requires_api_key ? null : '(可选)'}>API Key </Label>
        <KeyField form={form} set={set} onEdit={clearError} placeholder={KEY_PLACEHOLDER} autoFocus />
      </div>
    </div>
  );
}

function CustomAddPanel({ form, set, clearError }) {
  const addModel = () => {
    const id = form.customModelInput;
    if (id === '' || form.customModelIds.includes(id)) return;
    set({ customModelIds: [...form.customModelIds, id], customModelInput: '' });
  };
  return (
    <div className="space-y-4">
      <h3 className="text-lg font-semibold text-gray-900">自定义模型</h3>
      <div>
        <Label>名称</Label>
        <input
          className="input-base"
          value={form.customName}
          placeholder="如: my-openai"
          autoFocus
          onChange={(e) => {
            clearError();
            set({ customName: e.target.value });
          }}
        />
      </div>
      <div>
        <Label>API 地址</Label>
        <input
          className="input-base"
          value={form.customBaseUrl}
          placeholder={CUSTOM_URL_PLACEHOLDER}
          onChange={(e) => {
            clearError();
            set({ customBaseUrl: e.target.value });
          }}
        />
      </div>
      <div>
        <Label note="(可选)">API Key </Label>
        <KeyField form={form} set={set} placeholder={KEY_PLACEHOLDER} />
      </div>
      <div>
        <Label>API 类型</Label>
        <select
          className="input-base"
          value={form.customApiType}
          onChange={(e) => set({ customApiType: e.target.value })}
        >
          <option value="openai-completions">OpenAI 兼容</option>
          <option value="anthropic-messages">Anthropic 兼容</option>
        </select>
      </div>
      <div>
        <Label note="(至少一个)">模型 ID </Label>
        <div className="flex gap-2">
          <input
            className="input-base"
            value={form.customModelInput}
            placeholder="如 gpt-4o"
            onChange={(e) => set({ customModelInput: e.target.value })}
            onKeyDown={(e) => {
              if (isEnter(e)) {
                e.preventDefault();
                addModel();
              }
            }}
          />
          <AddButton disabled={form.customModelInput === ''} tinted={form.customModelInput !== ''} onClick={addModel} />
        </div>
        {form.customModelIds.length > 0 && (
          <div className="mt-2 flex flex-wrap gap-2">
            {form.customModelIds.map((id) => (
              <span
                key={id}
                className="inline-flex max-w-full items-center gap-1 rounded-full bg-wisp-50 border border-wisp-200 pl-3 pr-1.5 py-1 text-xs text-wisp-700"
              >
                {/* Blanks kept as typed; a long id is cut, the whole of it on hover. */}
                <span className="min-w-0 overflow-hidden text-ellipsis whitespace-pre" title={id}>
                  {id}
                </span>
                <button
                  type="button"
                  aria-label={`移除 ${id}`}
                  onClick={() => set({ customModelIds: form.customModelIds.filter((m) => m !== id) })}
                  className="shrink-0 w-4 h-4 rounded-full flex items-center justify-center hover:bg-wisp-100"
                >
                  ✕
                </button>
              </span>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function OllamaEditPanel({ provider, form, set, clearError }) {
  return (
    <div className="space-y-5">
      <PanelTitle title={provider.name} subtitle="修改服务地址和模型列表" link={docLinkFor(OLLAMA)} />
      <OllamaAddress form={form} set={set} clearError={clearError} />
      <div>
        <Label>模型列表</Label>
        <OllamaModels form={form} set={set} clearError={clearError} placeholder="如 qwen2、mistral..." />
      </div>
    </div>
  );
}

function EditPanel({ provider, presets, form, set, clearError }) {
  return (
    <div className="space-y-5">
      <PanelTitle
        title={provider.name}
        subtitle={provider.base_url}
        link={docLinkFor(tutorialSelection(provider.name, presets))}
      />
      <div>
        <Label>API Key</Label>
        {provider.has_api_key && (
          <div className="mb-2 flex items-center gap-2 text-sm text-gray-500">
            <span>当前:</span>
            <code className="px-1.5 py-0.5 rounded bg-gray-100 text-gray-700 font-mono text-xs">
              {provider.api_key_masked}
            </code>
            <span className="rounded-full bg-green-50 text-green-700 border border-green-200 px-2 py-0.5 text-xs">
              ✓ 已配置
            </span>
          </div>
        )}
        <KeyField form={form} set={set} onEdit={clearError} autoFocus />
      </div>
    </div>
  );
}

function ProviderList({ presets, selectedId, onSelect }) {
  const entries = [
    ...presets.map((p) => ({ id: p.id, name: p.name, line: `${p.suggested_models.length} 个模型` })),
    { id: CUSTOM, name: '自定义模型', line: '通用兼容模式' },
  ];
  return (
    <div className="w-60 shrink-0 border-r border-gray-100 bg-gray-50/60 flex flex-col min-h-0">
      <p className="px-4 pt-4 pb-2 text-xs font-medium text-gray-500">选择提供商</p>
      <div className="flex-1 min-h-0 overflow-y-auto px-2 pb-3 space-y-1">
        {entries.map((entry) => {
          const selected = entry.id === selectedId;
          return (
            <button
              key={entry.id}
              type="button"
              onClick={() => onSelect(entry.id)}
              className={clsx(
                'group relative w-full flex items-center gap-2 rounded-xl px-3 py-2.5 text-left transition-all',
                selected ? 'bg-white shadow-soft ring-1 ring-wisp-200' : 'hover:bg-white/70',
              )}
            >
              {selected && (
                <motion.span
                  layoutId="provider-marker"
                  className="absolute left-0 top-1/2 -translate-y-1/2 h-6 w-1 rounded-r-full bg-wisp-500"
                />
              )}
              <span className="flex-1 min-w-0">
                <span
                  className={clsx('block truncate text-sm font-medium', selected ? 'text-gray-900' : 'text-gray-700')}
                >
                  {entry.name}
                </span>
                <span className="block text-xs text-gray-500">{entry.line}</span>
              </span>
              <ChevronRight
                size={16}
                className={clsx(
                  'shrink-0 transition-opacity',
                  selected ? 'text-wisp-500 opacity-100' : 'text-gray-300 opacity-0 group-hover:opacity-100',
                )}
              />
            </button>
          );
        })}
      </div>
    </div>
  );
}

function panelKey(editing, mode) {
  return `${editing ? 'edit' : 'add'}-${mode}`;
}

function DialogPanel({ dialog, editingProvider, officialProviders }) {
  const { editing, form, set, clearError } = dialog;
  const { mode, selectedPreset } = dialog.derived;
  const panelProps = { form, set, clearError };
  if (editing) {
    return mode === 'ollama' ? (
      <OllamaEditPanel provider={editingProvider} {...panelProps} />
    ) : (
      <EditPanel provider={editingProvider} presets={officialProviders} {...panelProps} />
    );
  }
  if (mode === 'custom') return <CustomAddPanel {...panelProps} />;
  if (mode === 'ollama') return <OllamaAddPanel preset={selectedPreset} {...panelProps} />;
  if (mode === 'preset') return <PresetAddPanel preset={selectedPreset} {...panelProps} />;
  return (
    <div className="h-full min-h-[240px] flex flex-col items-center justify-center gap-3 text-gray-500">
      <ChevronRight size={32} className="rotate-180" />
      <p className="text-sm">从左侧选择一个 Provider</p>
    </div>
  );
}

function DialogHeader({ editingProvider, onClose }) {
  return (
    <div className="flex items-center justify-between px-6 py-4 border-b border-gray-100">
      <div className="flex items-center gap-3 min-w-0">
        <span className="w-9 h-9 rounded-xl bg-wisp-500/10 text-wisp-500 flex items-center justify-center shrink-0">
          {editingProvider ? <Settings size={18} /> : <Plus size={18} />}
        </span>
        <h2 className="text-base font-semibold text-gray-900 truncate">
          {editingProvider ? `编辑 Provider: ${editingProvider.name}` : '添加 AI 模型'}
        </h2>
      </div>
      <button
        type="button"
        aria-label="关闭"
        onClick={onClose}
        className="w-8 h-8 rounded-lg flex items-center justify-center text-gray-500 hover:text-gray-700 hover:bg-gray-100"
      >
        ✕
      </button>
    </div>
  );
}

function DialogFooter({ dialog, onClose }) {
  return (
    <div className="flex justify-end gap-3 px-6 py-4 border-t border-gray-100">
      <button type="button" className="btn-secondary" onClick={onClose}>
        取消
      </button>
      {dialog.form.selectedProviderId && (
        <button
          type="button"
          className="btn-primary inline-flex items-center gap-2"
          disabled={dialog.saving || !dialog.derived.canSave}
          onClick={dialog.save}
        >
          <Busy busy={dialog.saving} />
          {dialog.editing ? '更新' : '添加'}
        </button>
      )}
    </div>
  );
}

export default function ProviderDialog(props) {
  const { officialProviders, editingProvider, onClose } = props;
  const dialog = useProviderDialog(props);
  const { editing, form, saving, error } = dialog;

  // A running save keeps the dialog: a stray click beside it must not lose the typed key.
  const onBackdrop = () => {
    if (!saving) onClose();
  };
  const dialogRef = useModalKeys(useIsPresent(), {
    onClose,
    busy: saving,
    onSubmit: dialog.canSubmit ? dialog.save : undefined,
  });

  return (
    <motion.div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm p-6"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.2 }}
      onClick={onBackdrop}
      data-testid="provider-dialog-backdrop"
    >
      <motion.div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        className={clsx(
          'bg-white rounded-2xl shadow-elegant w-full max-h-[85vh] flex flex-col overflow-hidden',
          editing ? 'max-w-xl' : 'max-w-3xl',
        )}
        initial={{ opacity: 0, scale: 0.95 }}
        animate={{ opacity: 1, scale: 1 }}
        exit={{ opacity: 0, scale: 0.95 }}
        transition={{ duration: 0.2 }}
        onClick={(e) => e.stopPropagation()}
      >
        <DialogHeader editingProvider={editingProvider} onClose={onClose} />

        <div className="flex flex-1 min-h-0">
          {!editing && (
            <ProviderList
              presets={officialProviders}
              selectedId={form.selectedProviderId}
              onSelect={dialog.selectEntry}
            />
          )}
          <div className="flex-1 min-w-0 overflow-y-auto p-6">
            <AnimatePresence mode="wait" initial={false}>
              <motion.div
                key={panelKey(editing, dialog.derived.mode)}
                initial={editing ? { opacity: 0 } : { opacity: 0, x: 12 }}
                animate={{ opacity: 1, x: 0 }}
                exit={{ opacity: 0 }}
                transition={{ duration: 0.18 }}
              >
                <DialogPanel dialog={dialog} editingProvider={editingProvider} officialProviders={officialProviders} />
              </motion.div>
            </AnimatePresence>
            {error && (
              <div
                role="alert"
                className="mt-5 flex items-start gap-2 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700"
              >
                <CircleX size={18} className="shrink-0 mt-0.5" />
                <span className="break-all">{error}</span>
              </div>
            )}
          </div>
        </div>

        <DialogFooter dialog={dialog} onClose={onClose} />
      </motion.div>
    </motion.div>
  );
}
