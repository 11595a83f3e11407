import { memo, useEffect, useRef } from 'react';
import { AnimatePresence, motion } from 'framer-motion';
import clsx from 'clsx';
import { useReplacedText } from '../hooks/useReplacedText.js';

// Past the log's limit every row shows the line after its own: the rows stay and their texts move on.
const LogLineText = memo(function LogLineText({ line }) {
  const text = useReplacedText(line);
  return <span ref={text} className="break-all whitespace-pre-wrap" />;
});

// The wizard's run log: a toggle line with the line count and a 200 px panel that follows its end.
export default function SetupLogPanel({ lines, open, running, onToggle }) {
  const panelRef = useRef(null);

  // Scrolls the panel itself, not the page around it.
  useEffect(() => {
    const panel = panelRef.current;
    if (open && panel && panel.scrollTo) panel.scrollTo({ top: panel.scrollHeight, behavior: 'smooth' });
  }, [lines, open]);

  return (
    <div>
      <button
        type="button"
        onClick={onToggle}
        className="flex items-center gap-2 text-xs text-gray-400 hover:text-gray-200"
      >
        <span className={clsx('w-1.5 h-1.5 rounded-full', running ? 'bg-wisp-500 animate-pulse' : 'bg-gray-600')} />
        <span>{open ? '隐藏运行日志' : '显示运行日志'}</span>
        <span className="text-gray-400">({lines.length} lines)</span>
      </button>
      <AnimatePresence initial={false}>
        {open && (
          <motion.div
            key="log"
            initial={{ height: 0 }}
            animate={{ height: 200 }}
            exit={{ height: 0 }}
            className="mt-2 overflow-hidden rounded-lg bg-black/70"
          >
            <div
              ref={panelRef}
              data-log-panel
              className="h-[200px] overflow-y-auto p-3 font-mono text-[11px] leading-relaxed text-gray-300"
            >
              {lines.length === 0 ? (
                <p className="italic text-gray-400">等待日志输出...</p>
              ) : (
                lines.map((line, i) => (
                  // Lines repeat freely; their position is their identity.
                  <div key={i} className="flex gap-2">
                    <span className="flex-shrink-0 text-gray-400">[{i + 1}]</span>
                    <LogLineText line={line} />
                  </div>
                ))
              )}
            </div>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
