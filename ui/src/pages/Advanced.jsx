import { memo, useCallback, useMemo, useRef, useState } from 'react';
import { Activity, ChevronDown, ChevronUp, RefreshCw, Trash2 } from 'lucide-react';
import ServiceStatusCard from '../components/ServiceStatusCard.jsx';
import AppLogsPanel from '../components/AppLogsPanel.jsx';
import PanelButton from '../components/PanelButton.jsx';
import DiagnosticsPanel from '../components/DiagnosticsPanel.jsx';
import SystemInfoPanel from '../components/SystemInfoPanel.jsx';
import { useFollowBottom } from '../hooks/useFollowBottom.js';
import { useLogRows } from '../hooks/useLogRows.js';
import { useServiceLogTail } from '../hooks/useServiceLogTail.js';
import { useServiceStatus } from '../hooks/useServiceStatus.js';
import { useValueAfterFrame } from '../hooks/useValueAfterFrame.js';
import { getLogLineColor } from '../lib/serviceLogs.js';

// As wide as its text (and no wider than the area): a line whose text changes repaints its text, not the area's width.
const LOG_ROW = {
  className: 'w-fit max-w-full whitespace-pre-wrap break-all py-0.5',
  testId: 'service-log-line',
  colorOf: getLogLineColor,
};

const LogRows = memo(function LogRows({ lines }) {
  const rows = useLogRows(lines, LOG_ROW);
  return <div ref={rows} />;
});

// The card's controls: drawn again only when one of them changes, not on every new tail.
const LogCardControls = memo(function LogCardControls({ expanded, autoRefresh, onAutoRefresh, onRefresh, onClear }) {
  const stop = (e) => e.stopPropagation();
  return (
    <div className="flex flex-wrap items-center justify-end gap-2">
      {expanded && (
        <>
          <label className="flex items-center gap-1 whitespace-nowrap text-xs text-gray-600" onClick={stop}>
            <input type="checkbox" checked={autoRefresh} onChange={(e) => onAutoRefresh(e.target.checked)} />
            自动刷新
          </label>
          <PanelButton
            title="刷新日志"
            onClick={(e) => {
              stop(e);
              onRefresh();
            }}
          >
            <RefreshCw size={14} />
          </PanelButton>
          <PanelButton
            title="清空服务日志"
            tone="danger"
            onClick={(e) => {
              stop(e);
              onClear();
            }}
          >
            <Trash2 size={14} />
          </PanelButton>
        </>
      )}
      {expanded ? (
        <ChevronUp size={18} className="text-gray-400" />
      ) : (
        <ChevronDown size={18} className="text-gray-400" />
      )}
    </div>
  );
});

// The card's header: drawn again when the count or a control changes, not on every new tail.
const LogCardHeader = memo(function LogCardHeader({ lineCount, expanded, onToggle, ...controls }) {
  // Drawn a frame after the rows, so that a growing tail lays out the log area and the count each on its own.
  const count = useValueAfterFrame(lineCount);
  return (
    <div
      className="flex cursor-pointer flex-wrap items-center justify-between gap-x-4 gap-y-2 bg-gray-50 px-4 py-3"
      onClick={onToggle}
    >
      <div className="flex shrink-0 items-center gap-2 whitespace-nowrap">
        <Activity size={18} className="text-blue-500" />
        <span className="font-medium text-gray-900">服务运行日志</span>
        <span className="figure-box inline-block h-4 w-[4.5em] text-xs text-gray-500" data-testid="service-log-count">
          <span className="block">({count} 行)</span>
        </span>
      </div>
      <LogCardControls expanded={expanded} {...controls} />
    </div>
  );
});

// Holds the tail itself: a new tail redraws this card's rows and nothing else of the page.
const ServiceLogCard = memo(function ServiceLogCard({ expanded, onToggle, autoRefresh, onAutoRefresh }) {
  const { lines, fetchLogs, clearLogs } = useServiceLogTail(autoRefresh);
  const areaRef = useRef(null);
  useFollowBottom(areaRef, expanded && autoRefresh, lines);

  return (
    <div
      className="overflow-hidden rounded-2xl border border-gray-100 bg-white shadow-soft"
      data-testid="service-log-card"
    >
      <LogCardHeader
        lineCount={lines.length}
        expanded={expanded}
        onToggle={onToggle}
        autoRefresh={autoRefresh}
        onAutoRefresh={onAutoRefresh}
        onRefresh={fetchLogs}
        onClear={clearLogs}
      />
      {expanded && (
        <div
          ref={areaRef}
          className="log-area h-64 overflow-y-auto bg-white p-3 font-mono text-xs leading-relaxed"
          data-testid="service-log-area"
        >
          {lines.length === 0 && (
            <div className="flex h-full items-center justify-center text-gray-500">暂无日志，请先启动服务</div>
          )}
          <LogRows lines={lines} />
        </div>
      )}
    </div>
  );
});

export default function Advanced() {
  const [logsExpanded, setLogsExpanded] = useState(true);
  const [autoRefresh, setAutoRefresh] = useState(true);
  const { status, loading } = useServiceStatus();
  const toggleLogs = useCallback(() => setLogsExpanded((v) => !v), []);
  // The same elements on every draw: a new status redraws none of these panels.
  const panels = useMemo(
    () => (
      <>
        <AppLogsPanel />
        <DiagnosticsPanel />
        <SystemInfoPanel />
      </>
    ),
    [],
  );

  return (
    <div className="scroll-container layout-root h-full pr-2" data-testid="advanced-page">
      <div className="space-y-6 p-6">
        <ServiceStatusCard status={status} loading={loading} variant="detailed" />
        <ServiceLogCard
          expanded={logsExpanded}
          onToggle={toggleLogs}
          autoRefresh={autoRefresh}
          onAutoRefresh={setAutoRefresh}
        />
        {panels}
      </div>
    </div>
  );
}
