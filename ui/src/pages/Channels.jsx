import { useCallback, useEffect, useRef, useState } from 'react';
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
  LoaderCircle,
  Play,
  RefreshCw,
  Trash2,
  TriangleAlert,
  Zap,
} from 'lucide-react';
import LoadErrorBox from '../components/LoadErrorBox.jsx';
import LoadingSpinner from '../components/LoadingSpinner.jsx';
import ChannelModal from '../components/ChannelModal.jsx';
import FeishuPanel from '../components/FeishuPanel.jsx';
import { commands } from '../lib/api.js';
import {
  FEISHU_ENTRY_ID,
  buildSavePayload,
  channelDefinitions,
  channelDocLinks,
  isChannelConfigured,
  loadChannelForm,
  missingRequiredFields,
  resultHeading,
} from '../lib/channelForm.js';
import { errorText } from '../lib/providers.js';
import { useFeishuOnboarding } from '../hooks/useFeishuOnboarding.js';

const NO_FEISHU_STATUS = { installed: false, configured: false, version: null, plugin_name: null };
const EMPTY_FORM = loadChannelForm({});

function Busy({ busy, icon: Icon }) {
  return busy ? <LoaderCircle size={16} className="animate-spin" /> : <Icon size={16} />;
}

function ChannelBadge({ configured }) {
  return configured ? (
    <span className="inline-flex items-center gap-1 rounded-full bg-green-500 px-2 py-0.5 text-xs font-medium text-white">
      <Check size={12} strokeWidth={3} />
      已配置
    </span>
  ) : (
    <span className="inline-flex items-center gap-1.5 rounded-full bg-gray-400 px-2 py-0.5 text-xs font-medium text-white">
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
        <span className={clsx('font-semibold', selected ? 'text-wisp-500' : 'text-gray-900')}>{definition.name}</span>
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
        {field.required && <span className="ml-1 text-red-500">*</span>}
        {value !== '' && <span className="ml-1 text-green-500">✓</span>}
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
        {result.error && <p className="mt-1 whitespace-pre-wrap break-words text-xs text-red-600">{result.error}</p>}
      </div>
    </motion.div>
  );
}

const NO_MISSING = [];

export default function Channels() {
  const [channelEntries, setChannelEntries] = useState([]);
  const [loadingChannels, setLoadingChannels] = useState(true);
  const [loadError, setLoadError] = useState(null);
  const [retryingLoad, setRetryingLoad] = useState(false);
  const [selectedChannelId, setSelectedChannelId] = useState(null);
  const [formValues, setFormValues] = useState({});
  const [missingKeys, setMissingKeys] = useState(NO_MISSING);
  const [revealedFields, setRevealedFields] = useState(() => new Set());
  const [savingChannel, setSavingChannel] = useState(false);
  const [testingChannel, setTestingChannel] = useState(false);
  const [clearingChannel, setClearingChannel] = useState(false);
  const [channelResult, setChannelResult] = useState(null);
  const [showClearConfirm, setShowClearConfirm] = useState(false);
  const [showRestartPrompt, setShowRestartPrompt] = useState(false);
  const [restartPromptTitle, setRestartPromptTitle] = useState('');
  const [restartingGateway, setRestartingGateway] = useState(false);
  const [restartError, setRestartError] = useState(null);
  const [feishuStatus, setFeishuStatus] = useState(NO_FEISHU_STATUS);

  // The latest list, for steps that run after an await; and the stored settings the form was
  // loaded from, so a save writes untouched settings back as they were.
  const entriesRef = useRef([]);
  const formOrigin = useRef(EMPTY_FORM);
  // Unsaved edits of each channel while the page is open: id -> {values, origin}.
  const drafts = useRef(new Map());

  const loadChannelEntries = useCallback(async () => {
    try {
      const list = await commands.getChannelsConfig();
      entriesRef.current = list;
      setChannelEntries(list);
      setLoadError(null);
      return list;
    } catch (error) {
      console.error('获取渠道配置失败:', error);
      setLoadError(errorText(error));
      return [];
    }
  }, []);

  const refreshFeishuStatus = useCallback(async () => {
    try {
      setFeishuStatus(await commands.checkFeishuPlugin());
    } catch (error) {
      console.error('检查飞书插件失败:', error);
      setFeishuStatus(NO_FEISHU_STATUS);
    }
  }, []);

  const openRestartPrompt = useCallback((title) => {
    setRestartPromptTitle(title);
    setRestartError(null);
    setShowRestartPrompt(true);
  }, []);

  const feishu = useFeishuOnboarding({ setFeishuStatus, loadChannelEntries, refreshFeishuStatus, openRestartPrompt });

  // Opens a channel's form: its unsaved edits when it has any, else its stored settings.
  const selectChannel = useCallback((id, list) => {
    setSelectedChannelId(id);
    setChannelResult(null);
    setMissingKeys(NO_MISSING);
    const draft = drafts.current.get(id);
    if (draft) {
      formOrigin.current = draft.origin;
      setFormValues(draft.values);
      return;
    }
    const entry = (list ?? entriesRef.current).find((e) => e.id === id);
    const form = entry ? loadChannelForm(entry.config) : EMPTY_FORM;
    formOrigin.current = form;
    setFormValues(form.values);
  }, []);

  const selectFirstEnabled = useCallback(
    (list) => {
      const first = list.find((e) => e.enabled);
      if (first) selectChannel(first.id, list);
    },
    [selectChannel],
  );

  useEffect(() => {
    let active = true;
    (async () => {
      const list = await loadChannelEntries();
      await refreshFeishuStatus();
      if (!active) return;
      selectFirstEnabled(list);
      setLoadingChannels(false);
    })();
    return () => {
      active = false;
    };
  }, [loadChannelEntries, refreshFeishuStatus, selectFirstEnabled]);

  const retryLoad = async () => {
    setRetryingLoad(true);
    const list = await loadChannelEntries();
    await refreshFeishuStatus();
    if (!entriesRef.current.some((e) => e.id === selectedChannelId)) selectFirstEnabled(list);
    setRetryingLoad(false);
  };

  const selectedEntry = channelEntries.find((e) => e.id === selectedChannelId);
  const definition = selectedEntry ? channelDefinitions[selectedEntry.channel_type] : undefined;

  const setField = (key, value) => {
    const next = { ...formValues, [key]: value };
    setFormValues(next);
    if (selectedChannelId) drafts.current.set(selectedChannelId, { values: next, origin: formOrigin.current });
  };
  const toggleReveal = (key) =>
    setRevealedFields((keys) => {
      const next = new Set(keys);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  // Nothing is saved while a required field is empty: the form marks each one and the first gets
  // the focus.
  const refuseIncomplete = (missing) => {
    setMissingKeys(missing.map((f) => f.key));
    setChannelResult({
      action: 'save',
      success: false,
      message: `请填写必填项: ${missing.map((f) => f.label).join('、')}`,
      error: null,
    });
    document.getElementById(`field-${missing[0].key}`)?.focus();
  };

  const handleSave = async () => {
    const id = selectedChannelId;
    if (!id) return;
    const entry = entriesRef.current.find((e) => e.id === id);
    const missing = entry ? missingRequiredFields(channelDefinitions[entry.channel_type], formValues) : [];
    if (missing.length > 0) {
      refuseIncomplete(missing);
      return;
    }
    setMissingKeys(NO_MISSING);
    setChannelResult(null);
    setSavingChannel(true);
    try {
      if (!entry) return;
      await commands.saveChannelConfig(buildSavePayload(entry, formOrigin.current, formValues));
      drafts.current.delete(id);
      await loadChannelEntries();
      openRestartPrompt('渠道配置已保存');
    } catch (error) {
      console.error('保存失败:', error);
      setChannelResult({ action: 'save', success: false, message: '保存失败', error: errorText(error) });
    } finally {
      setSavingChannel(false);
    }
  };

  const handleTest = async () => {
    if (!selectedChannelId) return;
    setTestingChannel(true);
    setChannelResult(null);
    try {
      const answer = await commands.testChannel(selectedChannelId);
      setChannelResult({ action: 'test', success: answer.success, message: answer.message, error: answer.error });
    } catch (error) {
      setChannelResult({ action: 'test', success: false, message: '测试失败', error: errorText(error) });
    } finally {
      setTestingChannel(false);
    }
  };

  const handleClear = async () => {
    const id = selectedChannelId;
    if (!id) return;
    const entry = entriesRef.current.find((e) => e.id === id);
    const displayName = entry ? (channelDefinitions[entry.channel_type]?.name ?? entry.channel_type) : id;
    setShowClearConfirm(false);
    setClearingChannel(true);
    try {
      await commands.clearChannelConfig(id);
      drafts.current.delete(id);
      formOrigin.current = EMPTY_FORM;
      setFormValues({});
      setMissingKeys(NO_MISSING);
      await loadChannelEntries();
      if (id === FEISHU_ENTRY_ID) await refreshFeishuStatus();
      setChannelResult({ action: 'clear', success: true, message: `${displayName} 配置已清空`, error: null });
      openRestartPrompt('渠道配置已清空');
    } catch (error) {
      setChannelResult({ action: 'clear', success: false, message: '清空失败', error: errorText(error) });
    } finally {
      setClearingChannel(false);
    }
  };

  // A failed restart keeps the prompt open with its error text; only a restart that worked closes it.
  const handleRestart = async () => {
    setRestartingGateway(true);
    setRestartError(null);
    try {
      await commands.restartService();
      console.log('✓ Gateway 已自动重启');
      setShowRestartPrompt(false);
    } catch (error) {
      console.error('自动重启 Gateway 失败', error);
      setRestartError(String(error));
    } finally {
      setRestartingGateway(false);
    }
  };

  if (loadingChannels) return <LoadingSpinner size="lg" fullScreen />;

  const listed = channelEntries.filter((e) => channelDefinitions[e.channel_type]);
  const docLink = selectedEntry ? channelDocLinks[selectedEntry.channel_type] : undefined;
  const isFeishu = selectedEntry?.id === FEISHU_ENTRY_ID;

  return (
    <div className="h-full scroll-container">
      <div className="mx-auto max-w-5xl space-y-6 p-6">
        {loadError && <LoadErrorBox text={loadError} onRetry={retryLoad} retrying={retryingLoad} />}
        {(listed.length > 0 || !loadError) && (
          <div className="grid grid-cols-1 gap-6 md:grid-cols-3">
            <div className="space-y-3">
              <h2 className="px-1 text-sm font-semibold text-dark-500">消息渠道</h2>
              {listed.map((entry) => (
                <ChannelButton
                  key={entry.id}
                  entry={entry}
                  selected={entry.id === selectedChannelId}
                  configured={isChannelConfigured(entry, feishuStatus)}
                  onSelect={(id) => selectChannel(id)}
                />
              ))}
            </div>

            <div className="md:col-span-2">
              {selectedEntry && definition ? (
                <div className="rounded-2xl bg-white p-6 shadow-soft" data-channel-form={selectedEntry.id}>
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
                        className="flex shrink-0 items-center gap-1 text-sm font-medium text-wisp-500 hover:text-wisp-600"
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
                          value={formValues[field.key] ?? ''}
                          revealed={revealedFields.has(field.key)}
                          missing={missingKeys.includes(field.key) && (formValues[field.key] ?? '').trim() === ''}
                          onChange={setField}
                          onToggleReveal={toggleReveal}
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

                  <div className="mt-6 flex items-center gap-3 overflow-x-auto border-t border-gray-100 pt-6">
                    <button
                      type="button"
                      onClick={handleTest}
                      disabled={testingChannel}
                      className="btn-secondary flex shrink-0 items-center gap-2 whitespace-nowrap"
                    >
                      <Busy busy={testingChannel} icon={Play} />
                      快速测试
                    </button>
                    <button
                      type="button"
                      onClick={() => setShowClearConfirm(true)}
                      disabled={clearingChannel}
                      className="btn-secondary flex shrink-0 items-center gap-2 whitespace-nowrap text-red-600"
                    >
                      <Busy busy={clearingChannel} icon={Trash2} />
                      清空配置
                    </button>
                    {!isFeishu && (
                      <button
                        type="button"
                        onClick={handleSave}
                        disabled={savingChannel}
                        className="btn-primary flex shrink-0 items-center gap-2 whitespace-nowrap"
                      >
                        <Busy busy={savingChannel} icon={Check} />
                        保存配置
                      </button>
                    )}
                  </div>

                  <AnimatePresence>{channelResult && <ResultBox result={channelResult} />}</AnimatePresence>
                </div>
              ) : (
                !loadError && (
                  <div className="flex h-full min-h-[240px] items-center justify-center text-dark-400">选择左侧渠道进行配置</div>
                )
              )}
            </div>
          </div>
        )}
      </div>

      <ChannelModal
        open={showClearConfirm}
        onDismiss={() => setShowClearConfirm(false)}
        locked={clearingChannel}
        icon={Trash2}
        iconClassName="bg-red-100 text-red-600"
        title="确定清空？"
        text="将删除当前渠道的所有配置，此操作不可恢复"
      >
        <div className="mt-6 flex gap-3">
          <button type="button" onClick={() => setShowClearConfirm(false)} className="btn-secondary flex-1">
            取消
          </button>
          <button
            type="button"
            onClick={handleClear}
            className="flex flex-1 items-center justify-center gap-2 rounded-xl bg-red-500 px-4 py-3 font-medium text-white transition-colors hover:bg-red-600"
          >
            <Trash2 size={16} />
            确定
          </button>
        </div>
      </ChannelModal>

      <ChannelModal
        open={showRestartPrompt}
        onDismiss={() => setShowRestartPrompt(false)}
        locked={restartingGateway}
        icon={RefreshCw}
        iconClassName="bg-blue-100 text-blue-600"
        title={restartPromptTitle}
        text="需要重启 Quillmar 才能使配置生效"
      >
        {restartError && (
          <div className="mt-4 rounded-lg border border-red-200 bg-red-50 p-3 text-left" data-restart-error>
            <p className="text-sm font-medium text-red-700">自动重启 Gateway 失败</p>
            <p className="mt-1 whitespace-pre-wrap break-words text-xs text-red-600">{restartError}</p>
          </div>
        )}
        <div className="mt-6 flex gap-3">
          <button
            type="button"
            onClick={() => setShowRestartPrompt(false)}
            disabled={restartingGateway}
            className="btn-secondary flex-1 whitespace-nowrap"
          >
            稍后手动重启
          </button>
          <button
            type="button"
            onClick={handleRestart}
            disabled={restartingGateway}
            className="btn-primary flex flex-1 items-center justify-center gap-2 whitespace-nowrap"
          >
            {restartingGateway ? <LoaderCircle size={16} className="animate-spin" /> : <RefreshCw size={16} />}
            {restartingGateway ? '重启中...' : '立即重启'}
          </button>
        </div>
      </ChannelModal>

      <ChannelModal
        open={feishu.showFeishuReconfirm}
        onDismiss={() => feishu.setShowFeishuReconfirm(false)}
        icon={TriangleAlert}
        iconClassName="bg-amber-100 text-amber-600"
        title="重新配置飞书"
        text="是否删除已有的账号配置，重新配置飞书？"
      >
        <div className="mt-6 flex gap-3">
          <button type="button" onClick={() => feishu.setShowFeishuReconfirm(false)} className="btn-secondary flex-1">
            取消
          </button>
          <button
            type="button"
            onClick={feishu.reconfigureFeishu}
            className="flex flex-1 items-center justify-center gap-2 rounded-xl bg-amber-500 px-4 py-3 font-medium text-white transition-colors hover:bg-amber-600"
          >
            <Zap size={16} />
            确定
          </button>
        </div>
      </ChannelModal>
    </div>
  );
}
