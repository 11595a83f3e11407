import { AnimatePresence, motion } from 'framer-motion';
import clsx from 'clsx';
import {
  Check,
  ChevronRight,
  CircleCheck,
  CircleX,
  ExternalLink,
  Eye,
  EyeOff,
  Play,
  RefreshCw,
  Trash2,
  TriangleAlert,
  Zap,
} from 'lucide-react';
import { Busy } from '../components/Busy.jsx';
import LoadErrorBox from '../components/LoadErrorBox.jsx';
import LoadingSpinner from '../components/LoadingSpinner.jsx';
import ChannelModal from '../components/ChannelModal.jsx';
import FeishuPanel from '../components/FeishuPanel.jsx';
import {
  FEISHU_ENTRY_ID,
  channelDefinitions,
  channelDocLinks,
  isChannelConfigured,
  isFilledIn,
  resultHeading,
} from '../lib/channelForm.js';
import { useChannels } from '../hooks/useChannels.js';

function ChannelBadge({ configured }) {
  return configured ? (
    <span className="inline-flex items-center gap-1 rounded-full bg-green-700 px-2 py-0.5 text-xs font-medium text-white">
      <Check size={12} strokeWidth={3} />
      已配置
    </span>
  ) : (
    <span className="inline-flex items-center gap-1.5 rounded-full bg-gray-500 px-2 py-0.5 text-xs font-medium text-white">
      <span className="h-1.5 w-1.5 rounded-full bg-white" />
      未配置
    </span>
  );
}

function ChannelButton({ entry, selected, configured, onSelect }) {
  const definition = channelDefinitions[entry.channel_type];
  return (
    <button
      type="button"
      onClick={() => onSelect(entry.id)}
      data-channel={entry.id}
      className={clsx(
        'relative flex w-full items-center justify-between overflow-hidden rounded-xl px-4 py-3 text-left transition-all',
        selected ? 'bg-wisp-500/10' : 'bg-white shadow-soft hover:bg-wisp-50',
      )}
    >
      {selected && (
        <motion.span
          layoutId="channelActiveIndicator"
          className="absolute bottom-3 left-0 top-3 w-1 rounded-r-full bg-wisp-500"
          transition={{ type: 'spring', stiffness: 300, damping: 30 }}
        />
      )}
      <span className="flex flex-col gap-1">
        <span className={clsx('font-semibold', selected ? 'text-wisp-700' : 'text-gray-900')}>{definition.name}</span>
        <ChannelBadge configured={configured} />
      </span>
      <ChevronRight size={18} className={selected ? 'text-wisp-500' : 'text-dark-400'} />
    </button>
  );
}

function FieldRow({ field, value, revealed, missing, onChange, onToggleReveal }) {
  const masked = field.type === 'password' && !revealed;
  const hintId = `field-${field.key}-missing`;
  return (
    <div>
      <label className="mb-2 block text-sm font-medium text-gray-700" htmlFor={`field-${field.key}`}>
        {field.label}
        {field.required && <span className="ml-1 text-red-600">*</span>}
        {isFilledIn(value) && (
          <span className="ml-1 text-green-700" data-filled-mark>
            ✓
          </span>
        )}
      </label>
      <div className="relative">
        <input
          id={`field-${field.key}`}
          data-field={field.key}
          type={masked ? 'password' : 'text'}
          className={clsx('input-base', field.type === 'password' && 'pr-12', missing && '!border-red-400')}
          aria-invalid={missing || undefined}
          aria-describedby={missing ? hintId : undefined}
          placeholder={field.placeholder}
          value={value}
          onChange={(e) => onChange(field.key, e.target.value)}
          autoComplete="off"
          spellCheck={false}
        />
        {field.type === 'password' && (
          <button
            type="button"
            onClick={() => onToggleReveal(field.key)}
            title={revealed ? '隐藏' : '显示'}
            className="absolute right-3 top-1/2 -translate-y-1/2 p-1 text-dark-400 hover:text-gray-700"
          >
            {revealed ? <EyeOff size={18} /> : <Eye size={18} />}
          </button>
        )}
      </div>
      {missing && (
        <p id={hintId} className="mt-1 text-xs text-red-600" data-missing-field={field.key}>
          请填写 {field.label}
        </p>
      )}
    </div>
  );
}

function ResultBox({ result }) {
  return (
    <motion.div
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      data-channel-result={result.success ? 'success' : 'failure'}
      className={clsx(
        'mt-4 flex items-start gap-3 rounded-xl border p-4',
        result.success ? 'border-green-200 bg-green-50' : 'border-red-200 bg-red-50',
      )}
    >
      {result.success ? (
        <CircleCheck size={20} className="mt-0.5 shrink-0 text-green-500" />
      ) : (
        <CircleX size={20} className="mt-0.5 shrink-0 text-red-500" />
      )}
      <div className="min-w-0">
        <p className={clsx('font-medium', result.success ? 'text-green-700' : 'text-red-700')}>
          {resultHeading(result)}
        </p>
        {result.message !== resultHeading(result) && <p className="mt-1 text-sm text-gray-700">{result.message}</p>}
        {result.error && <p className="mt-1 whitespace-pre-wrap break-words text-xs text-red-700">{result.error}</p>}
      </div>
    </motion.div>
  );
}

function ChannelFormCard({ entry, definition, form, feishu, feishuStatus }) {
  const docLink = channelDocLinks[entry.channel_type];
  const isFeishu = entry.id === FEISHU_ENTRY_ID;
  return (
    <div className="rounded-2xl bg-white p-6 shadow-soft" data-channel-form={entry.id}>
      <div className="mb-6 flex items-start justify-between gap-4">
        <div>
          <h3 className="text-lg font-semibold text-gray-900">配置 {definition.name}</h3>
          <p className="mt-1 text-sm text-dark-500">{definition.helpText}</p>
        </div>
        {docLink && (
          <a
            href={docLink}
            target="_blank"
            rel="noopener noreferrer"
            title={`在新窗口中查看 ${definition.name} 配置教程`}
            className="flex shrink-0 items-center gap-1 text-sm font-medium text-wisp-700 hover:text-wisp-800"
          >
            配置教程
            <ExternalLink size={14} />
          </a>
        )}
      </div>

      {definition.fields.length > 0 && (
        <div className="space-y-4">
          {definition.fields.map((field) => (
            <FieldRow
              key={field.key}
              field={field}
              value={form.values[field.key] ?? ''}
              revealed={form.revealed.has(field.key)}
              missing={form.missingKeys.includes(field.key) && !isFilledIn(form.values[field.key])}
              onChange={form.setField}
              onToggleReveal={form.toggleReveal}
            />
          ))}
        </div>
      )}

      {isFeishu && (
        <FeishuPanel
          running={feishu.feishuWizardRunning}
          confirming={feishu.feishuConfirming}
          qrCode={feishu.feishuQrCode}
          configured={feishuStatus.configured}
          notice={feishu.feishuNotice}
          onStart={feishu.startFeishuWizard}
          onAbort={feishu.abortFeishuWizard}
          onReconfigure={() => feishu.setShowFeishuReconfirm(true)}
        />
      )}

      <div className="mt-6 flex flex-wrap items-center gap-3 border-t border-gray-100 pt-6">
        <button
          type="button"
          onClick={form.test}
          disabled={form.testing}
          className="btn-secondary flex shrink-0 items-center gap-2 whitespace-nowrap"
        >
          <Busy busy={form.testing} icon={Play} />
          快速测试
        </button>
        <button
          type="button"
          onClick={() => form.setConfirmingClear(true)}
          disabled={form.clearing}
          className="btn-secondary flex shrink-0 items-center gap-2 whitespace-nowrap text-red-600"
        >
          <Busy busy={form.clearing} icon={Trash2} />
          清空配置
        </button>
        {!isFeishu && (
          <button
            type="button"
            onClick={form.save}
            disabled={form.saving}
            className="btn-primary flex shrink-0 items-center gap-2 whitespace-nowrap"
          >
            <Busy busy={form.saving} icon={Check} />
            保存配置
          </button>
        )}
      </div>

      <AnimatePresence>{form.result && <ResultBox result={form.result} />}</AnimatePresence>
    </div>
  );
}

const CONFIRM_TONES = {
  red: { icon: 'bg-red-100 text-red-600', button: 'bg-red-600 hover:bg-red-700' },
  amber: { icon: 'bg-amber-100 text-amber-600', button: 'bg-amber-700 hover:bg-amber-800' },
};

// A question with 取消 and a coloured 确定 with its own icon.
function ConfirmModal({ open, onCancel, onConfirm, locked, icon, confirmIcon: ConfirmIcon, tone, title, text }) {
  const colours = CONFIRM_TONES[tone];
  return (
    <ChannelModal
      open={open}
      onDismiss={onCancel}
      locked={locked}
      icon={icon}
      iconClassName={colours.icon}
      title={title}
      text={text}
    >
      <div className="mt-6 flex gap-3">
        <button type="button" onClick={onCancel} className="btn-secondary flex-1">
          取消
        </button>
        <button
          type="button"
          onClick={onConfirm}
          className={`flex flex-1 items-center justify-center gap-2 rounded-xl px-4 py-3 font-medium text-white transition-colors ${colours.button}`}
        >
          <ConfirmIcon size={16} />
          确定
        </button>
      </div>
    </ChannelModal>
  );
}

function ClearConfirmModal({ form }) {
  return (
    <ConfirmModal
      open={form.confirmingClear}
      onCancel={() => form.setConfirmingClear(false)}
      onConfirm={form.clear}
      locked={form.clearing}
      icon={Trash2}
      confirmIcon={Trash2}
      tone="red"
      title="确定清空？"
      text="将删除当前渠道的所有配置，此操作不可恢复"
    />
  );
}

function RestartModal({ restart }) {
  return (
    <ChannelModal
      open={restart.open}
      onDismiss={restart.close}
      locked={restart.restarting}
      icon={RefreshCw}
      iconClassName="bg-blue-100 text-blue-600"
      title={restart.title}
      text="需要重启 Quillmar 才能使配置生效"
    >
      {restart.error && (
        <div className="mt-4 rounded-lg border border-red-200 bg-red-50 p-3 text-left" data-restart-error>
          <p className="text-sm font-medium text-red-700">自动重启 Gateway 失败</p>
          <p className="mt-1 whitespace-pre-wrap break-words text-xs text-red-700">{restart.error}</p>
        </div>
      )}
      <div className="mt-6 flex gap-3">
        <button
          type="button"
          onClick={restart.close}
          disabled={restart.restarting}
          className="btn-secondary flex-1 whitespace-nowrap"
        >
          稍后手动重启
        </button>
        <button
          type="button"
          onClick={restart.restart}
          disabled={restart.restarting}
          className="btn-primary flex flex-1 items-center justify-center gap-2 whitespace-nowrap"
        >
          <Busy busy={restart.restarting} icon={RefreshCw} />
          {restart.restarting ? '重启中...' : '立即重启'}
        </button>
      </div>
    </ChannelModal>
  );
}

function FeishuReconfirmModal({ feishu }) {
  return (
    <ConfirmModal
      open={feishu.showFeishuReconfirm}
      onCancel={() => feishu.setShowFeishuReconfirm(false)}
      onConfirm={feishu.reconfigureFeishu}
      icon={TriangleAlert}
      confirmIcon={Zap}
      tone="amber"
      title="重新配置飞书"
      text="是否删除已有的账号配置，重新配置飞书？"
    />
  );
}

export default function Channels() {
  const { loading, retrying, retryLoad, list, form, feishu, restart } = useChannels();
  if (loading) return <LoadingSpinner size="lg" fullScreen />;

  const { entries, loadError, feishuStatus } = list;
  const listed = entries.filter((e) => channelDefinitions[e.channel_type]);
  const selectedEntry = entries.find((e) => e.id === form.selectedId);
  const definition = selectedEntry ? channelDefinitions[selectedEntry.channel_type] : undefined;

  return (
    <div className="h-full scroll-container">
      <div className="mx-auto max-w-5xl space-y-6 p-6">
        {loadError && <LoadErrorBox text={loadError} onRetry={retryLoad} retrying={retrying} />}
        {(listed.length > 0 || !loadError) && (
          <div className="grid grid-cols-1 gap-6 md:grid-cols-3">
            <div className="space-y-3">
              <h2 className="px-1 text-sm font-semibold text-dark-500">消息渠道</h2>
              {listed.map((entry) => (
                <ChannelButton
                  key={entry.id}
                  entry={entry}
                  selected={entry.id === form.selectedId}
                  configured={isChannelConfigured(entry, feishuStatus)}
                  onSelect={(id) => form.select(id)}
                />
              ))}
            </div>

            <div className="md:col-span-2">
              {selectedEntry && definition ? (
                <ChannelFormCard
                  entry={selectedEntry}
                  definition={definition}
                  form={form}
                  feishu={feishu}
                  feishuStatus={feishuStatus}
                />
              ) : (
                !loadError && (
                  <div className="flex h-full min-h-[240px] items-center justify-center text-dark-500">
                    选择左侧渠道进行配置
                  </div>
                )
              )}
            </div>
          </div>
        )}
      </div>

      <ClearConfirmModal form={form} />
      <RestartModal restart={restart} />
      <FeishuReconfirmModal feishu={feishu} />
    </div>
  );
}
