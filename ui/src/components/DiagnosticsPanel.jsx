import { useState } from 'react';
import { AnimatePresence, motion } from 'framer-motion';
import { CheckCircle, Play, Stethoscope, XCircle } from 'lucide-react';
import { Busy } from './Busy.jsx';
import clsx from 'clsx';
import { api } from '../lib/api.js';
import { testingLogger } from '../lib/logger.js';
import { diagnosticsFailure, summarise } from '../lib/diagnostics.js';

function ResultRow({ result }) {
  const ok = result.passed;
  const Icon = ok ? CheckCircle : XCircle;
  return (
    <div
      className={clsx('flex items-start gap-3 rounded-lg p-3', ok ? 'bg-green-50' : 'bg-red-50')}
      data-testid="diagnostic-row"
    >
      <Icon size={18} className={clsx('mt-0.5 flex-shrink-0', ok ? 'text-green-500' : 'text-red-500')} />
      <div className="min-w-0 flex-1">
        <p className={clsx('font-medium', ok ? 'text-green-700' : 'text-red-700')}>{result.name}</p>
        <p className="mt-0.5 whitespace-pre-wrap break-words text-sm text-gray-600">{result.message}</p>
        {result.suggestion ? <p className="mt-1 text-sm text-amber-700">💡 {result.suggestion}</p> : null}
      </div>
    </div>
  );
}

export default function DiagnosticsPanel() {
  const [results, setResults] = useState([]);
  const [diagnosing, setDiagnosing] = useState(false);
  const { passed, failed } = summarise(results);

  const runDiagnostics = async () => {
    testingLogger.action('运行系统诊断');
    testingLogger.info('开始系统诊断...');
    setDiagnosing(true);
    setResults([]);
    try {
      const answer = await api.runDoctor();
      const list = Array.isArray(answer) ? answer : [];
      testingLogger.info(`诊断完成，共 ${list.length} 项检查`);
      testingLogger.state('诊断结果', summarise(list));
      setResults(list);
    } catch (error) {
      testingLogger.error('诊断执行失败', error);
      setResults([diagnosticsFailure(error)]);
    }
    setDiagnosing(false);
  };

  return (
    <div className="rounded-2xl border border-gray-100 bg-white p-6 shadow-sm" data-testid="diagnostics-panel">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex items-center gap-3">
          <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-purple-100">
            <Stethoscope size={20} className="text-purple-500" />
          </div>
          <div>
            <h3 className="font-semibold text-gray-900">系统诊断</h3>
            <p className="text-sm text-gray-500">检查 Quillmar 安装和配置状态</p>
          </div>
        </div>
        {/* Marked disabled while running, not disabled: a disabled button would drop the focus to the body. */}
        <button
          type="button"
          className="btn-primary flex items-center gap-2"
          onClick={diagnosing ? undefined : runDiagnostics}
          aria-disabled={diagnosing || undefined}
        >
          <Busy busy={diagnosing} icon={Play} />
          运行诊断
        </button>
      </div>

      {results.length > 0 && (
        <div
          className="mt-4 flex items-center gap-4 rounded-lg bg-gray-50 px-4 py-2 text-sm"
          data-testid="diagnostics-summary"
        >
          <span className="flex items-center gap-1.5 text-green-700">
            <CheckCircle size={16} />
            {passed} 项通过
          </span>
          {failed > 0 && (
            <span className="flex items-center gap-1.5 text-red-600">
              <XCircle size={16} />
              {failed} 项失败
            </span>
          )}
        </div>
      )}

      <AnimatePresence mode="wait">
        {results.length > 0 && (
          <motion.div
            key="results"
            initial={{ opacity: 0, y: 10 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0 }}
            className="mt-4 space-y-2"
          >
            {results.map((r, i) => (
              <ResultRow key={`${i}-${r.name}`} result={r} />
            ))}
          </motion.div>
        )}
      </AnimatePresence>

      {results.length === 0 && !diagnosing && (
        <div className="py-8 text-center text-gray-500">
          <Stethoscope size={40} className="mx-auto mb-3 opacity-30" />
          <p className="text-sm">点击"运行诊断"按钮开始检查系统状态</p>
        </div>
      )}
    </div>
  );
}
