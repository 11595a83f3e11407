import clsx from 'clsx';
import { AnimatePresence, motion } from 'framer-motion';
import { Bot, ChevronRight, ExternalLink, MessageSquare, Settings, TriangleAlert } from 'lucide-react';
import { Busy } from '../components/Busy.jsx';
import { useCallback, useState } from 'react';
import LoadErrorBox from '../components/LoadErrorBox.jsx';
import ServiceStatusCard from '../components/ServiceStatusCard.jsx';
import { useDeferredEffect } from '../hooks/useDeferredEffect.js';
import { useOpenDashboard } from '../hooks/useOpenDashboard.js';
import { useServiceActions, useServiceLoading, useServiceStatus } from '../hooks/useServiceStatus.js';
import { api, isInsideApp } from '../lib/api.js';
import {
  AI_STATE_UNREADABLE,
  NO_FAILURES,
  aiStateFrom,
  channelsCard,
  channelsFrom,
  loadFailureText,
  modelCard,
} from '../lib/overview.js';
import { errorText } from '../lib/errors.js';

const ACTION_FAILURES = { start: '启动失败:', stop: '停止失败:', restart: '重启失败:' };

// The AI and channel settings the cards show; a failed read keeps its text for the error box
// until a retry reads it again. `pending` names the reads that have not answered once yet.
function useOverviewData() {
  const [aiState, setAiState] = useState(null);
  const [channelList, setChannelList] = useState([]);
  const [channelsRead, setChannelsRead] = useState(false);
  const [failures, setFailures] = useState(NO_FAILURES);
  const [attempt, setAttempt] = useState(0);
  useDeferredEffect(() => {
    if (!isInsideApp()) return undefined;
    let live = true;
    const settle = (part, failure) => live && setFailures((f) => ({ ...f, [part]: failure }));
    api.getAIConfig().then(
      (config) => {
        if (!live) return;
        setAiState(aiStateFrom(config));
        settle('ai', null);
      },
      (error) => {
        if (!live) return;
        setAiState(AI_STATE_UNREADABLE);
        settle('ai', errorText(error));
      },
    );
    api.getChannelsConfig().then(
      (records) => {
        if (!live) return;
        setChannelList(channelsFrom(records));
        setChannelsRead(true);
        settle('channels', null);
      },
      (error) => {
        if (live) setChannelsRead(true);
        settle('channels', errorText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  const inside = isInsideApp();
  const pending = { ai: inside && aiState === null, channels: inside && !channelsRead };
  return { aiState, channelList, failures, pending, retry };
}

function DashboardLink() {
  const { openDashboard, opening } = useOpenDashboard();
  return (
    <button
      type="button"
      title="打开 Web Dashboard"
      onClick={openDashboard}
      disabled={opening}
      className="flex items-center gap-1.5 text-sm font-medium text-wisp-700 transition-colors hover:text-wisp-800 disabled:cursor-not-allowed disabled:opacity-50"
    >
      <Busy busy={opening} icon={ExternalLink} size={14} />
      打开 Dashboard
    </button>
  );
}

function AiBanner({ onConfigure }) {
  return (
    <motion.div
      initial={{ opacity: 0, y: -10 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -10 }}
      className="flex items-center justify-between gap-4 rounded-2xl border border-wisp-200 bg-wisp-50 p-4"
    >
      <div className="flex items-center gap-3">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-wisp-100">
          <TriangleAlert size={20} className="text-wisp-500" />
        </div>
        <div>
          <p className="font-medium text-gray-900">尚未配置 AI 模型</p>
          <p className="text-sm text-gray-600">Quillmar 需要至少一个 AI 模型才能正常工作</p>
        </div>
      </div>
      <button
        type="button"
        onClick={onConfigure}
        className="btn-primary flex shrink-0 items-center gap-2 !px-4 !py-2 text-sm"
      >
        <Bot size={16} />
        去配置
      </button>
    </motion.div>
  );
}

function SetupButton({ tint, onClick }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={clsx(
        'flex w-full items-center justify-center gap-1 rounded-xl py-2.5 text-sm font-medium transition-colors',
        tint,
      )}
    >
      去设置
      <ChevronRight size={16} />
    </button>
  );
}

function InfoCard({ bar, iconTint, icon: Icon, caption, value, onSettings, children }) {
  return (
    <div className="relative flex flex-col overflow-hidden rounded-2xl border border-gray-100 bg-white p-5 pl-6 shadow-card transition-shadow duration-300 hover:shadow-card-hover">
      <div className={clsx('absolute inset-y-0 left-0 w-1', bar)} />
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 items-center gap-3">
          <div className={clsx('flex h-10 w-10 shrink-0 items-center justify-center rounded-xl', iconTint)}>
            <Icon size={20} />
          </div>
          <div className="min-w-0">
            <p className="text-xs text-gray-500">{caption}</p>
            <p className="truncate text-lg font-semibold text-gray-900">{value}</p>
          </div>
        </div>
        <button
          type="button"
          onClick={onSettings}
          aria-label={`${caption}设置`}
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-gray-400 transition-colors hover:bg-gray-100 hover:text-gray-600"
        >
          <Settings size={16} />
        </button>
      </div>
      <div className="mt-4">{children}</div>
    </div>
  );
}

// The service card with its buttons: the only part of the overview that a new status redraws.
function OverviewStatusCard() {
  const { status, loading, refresh } = useServiceStatus();
  const { actionLoading, handleStart, handleStop, handleRestart } = useServiceActions(refresh, (kind, error) =>
    console.error(ACTION_FAILURES[kind], error),
  );
  return (
    <ServiceStatusCard
      variant="simple"
      status={status}
      loading={loading}
      actionLoading={actionLoading}
      onStart={handleStart}
      onStop={handleStop}
      onRestart={handleRestart}
      extraActions={isInsideApp() ? <DashboardLink /> : undefined}
    />
  );
}

export default function Dashboard({ onNavigate }) {
  const loading = useServiceLoading();
  const { aiState, channelList, failures, pending, retry } = useOverviewData();
  // A card claims "not configured" only once both the status and its own read have answered.
  const model = modelCard(aiState, loading || pending.ai);
  const channels = channelsCard(channelList, loading || pending.channels, failures.channels !== null);
  const loadFailure = loadFailureText(failures);

  return (
    <div className="relative h-full overflow-hidden" data-page="dashboard">
      {/* Soft gradients in the place of blurred discs: a text changed near them does not filter them again. */}
      <div className="pointer-events-none absolute -right-56 -top-56 h-[40rem] w-[40rem] bg-[radial-gradient(closest-side,#e5e7eb66_0%,#e5e7eb56_40%,#e5e7eb33_60%,#e5e7eb10_80%,transparent_100%)]" />
      <div className="pointer-events-none absolute -bottom-64 -left-56 h-[40rem] w-[40rem] bg-[radial-gradient(closest-side,#fee4e24d_0%,#fee4e240_40%,#fee4e226_60%,#fee4e20c_80%,transparent_100%)]" />
      <div className="scroll-container layout-root relative h-full pr-2">
        <div className="space-y-6 p-6">
          {loadFailure && <LoadErrorBox text={loadFailure} onRetry={retry} />}
          <AnimatePresence>
            {aiState && aiState.configured === false && (
              <AiBanner key="ai-banner" onConfigure={() => onNavigate('ai')} />
            )}
          </AnimatePresence>

          <OverviewStatusCard />

          <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
            <InfoCard
              bar="bg-violet-500"
              iconTint="bg-violet-50 text-violet-500"
              icon={Bot}
              caption="当前使用的模型"
              value={model.value}
              onSettings={() => onNavigate('ai')}
            >
              {model.showSetup && (
                <SetupButton tint="bg-violet-50 text-violet-700 hover:bg-violet-100" onClick={() => onNavigate('ai')} />
              )}
              {model.showReady && (
                <span className="inline-flex items-center gap-1.5 rounded-full bg-green-50 px-2.5 py-1 text-xs font-medium text-green-700">
                  <span className="h-1.5 w-1.5 rounded-full bg-green-500" />
                  AI 服务已就绪
                </span>
              )}
            </InfoCard>

            <InfoCard
              bar="bg-sky-500"
              iconTint="bg-sky-50 text-sky-500"
              icon={MessageSquare}
              caption="消息渠道"
              value={channels.value}
              onSettings={() => onNavigate('channels')}
            >
              {channels.showSetup ? (
                <SetupButton tint="bg-sky-50 text-sky-700 hover:bg-sky-100" onClick={() => onNavigate('channels')} />
              ) : (
                <div className="flex flex-wrap gap-2" data-testid="channel-chips">
                  {channels.chips.map((chip) => (
                    <span
                      key={chip.id}
                      className="rounded-md bg-green-50 px-2 py-1 text-xs font-medium tracking-wide text-green-700"
                    >
                      {chip.label}
                    </span>
                  ))}
                </div>
              )}
            </InfoCard>
          </div>
        </div>
      </div>
    </div>
  );
}
