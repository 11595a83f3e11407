import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { ChevronDown, ChevronUp, Download, RefreshCw, Terminal, Trash2 } from 'lucide-react';
import { useLogStore } from '../hooks/useLogStore.js';
import PanelButton from './PanelButton.jsx';
import { logStore } from '../lib/logger.js';
import { saveTextDownload } from '../lib/downloads.js';
import { notify } from '../lib/notices.js';
import {
  exportFileName,
  exportText,
  filterEntries,
  formatArgs,
  formatEntryTime,
  levelColors,
  moduleColor,
  moduleNames,
} from '../lib/appLogs.js';

const LEVEL_CHOICES = [
  ['all', '所有级别'],
  ['debug', 'Debug'],
  ['info', 'Info'],
  ['warn', 'Warn'],
  ['error', 'Error'],
];

// Rows are measured once drawn; until then a row counts one line plus its argument lines.
const LINE_PX = 19.5;
const ROW_PAD_PX = 8;
const ROW_GAP_PX = 4;
const LIST_PAD_PX = 12;
const OVERSCAN = 8;

const argTexts = new WeakMap();

function argTextOf(entry) {
  let text = argTexts.get(entry);
  if (text === undefined) {
    text = entry.args && entry.args.length > 0 ? formatArgs(entry.args) : '';
    argTexts.set(entry, text);
  }
  return text;
}

function estimateRow(entry) {
  const args = argTextOf(entry);
  const argLines = args ? args.split('\n').length : 0;
  return ROW_PAD_PX + LINE_PX * (1 + argLines) + (argLines ? 4 : 0);
}

const EntryRow = memo(function EntryRow({ entry }) {
  const colors = levelColors(entry.level);
  const args = argTextOf(entry);
  return (
    <div className="rounded px-2 py-1" style={{ backgroundColor: colors.row }} data-testid="app-log-row">
      <div className="flex items-start gap-2">
        <span className="flex-shrink-0 tabular-nums text-gray-600">{formatEntryTime(entry.timestamp)}</span>
        <span
          className="flex-shrink-0 text-[9px] font-bold uppercase leading-4"
          style={{ color: colors.badge }}
          data-testid="app-log-level"
        >
          {entry.level}
        </span>
        <span className="flex-shrink-0 font-medium" style={{ color: moduleColor(entry.module) }}>
          [{entry.module}]
        </span>
        <span className="min-w-0 break-all text-gray-700">{entry.message}</span>
      </div>
      {args && (
        <div className="ml-24 mt-1 whitespace-pre-wrap break-all border-l border-gray-300 pl-2 text-gray-600">
          {args}
        </div>
      )}
    </div>
  );
});

// Only the rows in view (and a few around them) are in the page, whatever the store holds.
function EntryList({ entries, autoScroll }) {
  const listRef = useRef(null);
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => listRef.current,
    estimateSize: (i) => estimateRow(entries[i]),
    getItemKey: (i) => entries[i].id,
    gap: ROW_GAP_PX,
    paddingStart: LIST_PAD_PX,
    paddingEnd: LIST_PAD_PX,
    overscan: OVERSCAN,
  });

  useLayoutEffect(() => {
    if (autoScroll && entries.length > 0) virtualizer.scrollToEnd();
  }, [entries, autoScroll, virtualizer]);

  return (
    <div
      ref={listRef}
      className="h-80 overflow-y-auto bg-white px-3 font-mono text-xs leading-relaxed"
      data-testid="app-logs-list"
    >
      {entries.length === 0 ? (
        <div className="flex h-full items-center justify-center text-gray-500">暂无日志</div>
      ) : (
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              ref={virtualizer.measureElement}
              data-index={item.index}
              className="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <EntryRow entry={entries[item.index]} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function AppLogsPanel() {
  const [logEntries, refresh] = useLogStore();
  const [filterLevel, setFilterLevel] = useState('all');
  const [filterModule, setFilterModule] = useState('all');
  const [autoScroll, setAutoScroll] = useState(true);
  const [panelExpanded, setPanelExpanded] = useState(true);

  const filteredEntries = useMemo(
    () => filterEntries(logEntries, filterLevel, filterModule),
    [logEntries, filterLevel, filterModule],
  );
  const modules = useMemo(() => moduleNames(logEntries), [logEntries]);

  const exportLogs = () =>
    saveTextDownload(exportText(filteredEntries), exportFileName(new Date())).then(
      (path) => notify({ type: 'success', message: path ? `日志已导出到 ${path}` : '日志已导出' }),
      (error) => notify({ type: 'error', message: '导出日志失败', detail: String(error) }),
    );

  return (
    <div className="overflow-hidden rounded-2xl border border-gray-100 bg-white shadow-sm" data-testid="app-logs-panel">
      <div
        className="flex cursor-pointer flex-wrap items-center justify-between gap-x-4 gap-y-2 bg-gray-50 px-4 py-3"
        onClick={() => setPanelExpanded((v) => !v)}
      >
        <div className="flex shrink-0 items-center gap-2 whitespace-nowrap">
          <Terminal size={18} className="text-purple-500" />
          <span className="font-medium text-gray-900">应用日志</span>
          <span className="text-xs text-gray-500" data-testid="app-logs-count">
            ({filteredEntries.length} 条)
          </span>
        </div>
        <div className="flex flex-wrap items-center justify-end gap-2" onClick={(e) => e.stopPropagation()}>
          {panelExpanded && (
            <>
              <select
                className="rounded-md border border-gray-200 bg-white px-2 py-1 text-xs text-gray-700"
                value={filterLevel}
                onChange={(e) => setFilterLevel(e.target.value)}
                data-testid="app-logs-level"
              >
                {LEVEL_CHOICES.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
              <select
                className="rounded-md border border-gray-200 bg-white px-2 py-1 text-xs text-gray-700"
                value={filterModule}
                onChange={(e) => setFilterModule(e.target.value)}
                data-testid="app-logs-module"
              >
                <option value="all">所有模块</option>
                {modules.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
              <label className="flex items-center gap-1 whitespace-nowrap text-xs text-gray-600">
                <input type="checkbox" checked={autoScroll} onChange={(e) => setAutoScroll(e.target.checked)} />
                自动滚动
              </label>
              <PanelButton title="导出日志" onClick={exportLogs}>
                <Download size={14} />
              </PanelButton>
              <PanelButton title="刷新" onClick={refresh}>
                <RefreshCw size={14} />
              </PanelButton>
              <PanelButton title="清除日志" tone="danger" onClick={() => logStore.clear()}>
                <Trash2 size={14} />
              </PanelButton>
            </>
          )}
          {panelExpanded ? (
            <ChevronUp size={18} className="text-gray-400" />
          ) : (
            <ChevronDown size={18} className="text-gray-400" />
          )}
        </div>
      </div>
      {panelExpanded && <EntryList entries={filteredEntries} autoScroll={autoScroll} />}
    </div>
  );
}
export default memo(AppLogsPanel);
