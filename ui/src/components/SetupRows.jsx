import clsx from 'clsx';
import { AlertCircle, CheckCircle2, Cpu, Loader2, Package } from 'lucide-react';
import { SETUP_ROWS, setupRowStates } from '../lib/setup.js';

const ICONS = { chip: Cpu, package: Package };

const TILE = {
  ready: 'bg-green-500/15 text-green-400',
  done: 'bg-green-500/15 text-green-400',
  failed: 'bg-wisp-500/15 text-wisp-400',
  running: 'bg-wisp-500/15 text-wisp-400',
  waiting: 'bg-white/5 text-gray-400',
};

function RightIcon({ tone }) {
  if (tone === 'ready' || tone === 'done') return <CheckCircle2 className="w-5 h-5 text-green-400" />;
  if (tone === 'failed') return <AlertCircle className="w-5 h-5 text-red-400" />;
  if (tone === 'running') return <Loader2 className="w-5 h-5 text-wisp-400 animate-spin" />;
  return null;
}

// The six component rows of the wizard: ready flag from the status, message from the step's
// progress; after a failed run, what each step came to.
export default function SetupRows({ status, progress, runFailed = false }) {
  const states = setupRowStates(status, progress, runFailed);
  return (
    <ul className="space-y-2">
      {SETUP_ROWS.map((row) => {
        const Icon = ICONS[row.icon];
        const state = states[row.id];
        return (
          <li
            key={row.id}
            data-row={row.id}
            data-tone={state.tone}
            className="flex items-center gap-3 rounded-xl bg-white/5 px-4 py-3"
          >
            <div className={clsx('flex items-center justify-center w-9 h-9 rounded-lg', TILE[state.tone])}>
              <Icon className="w-5 h-5" />
            </div>
            <div className="min-w-0 flex-1">
              <p className="text-sm font-medium text-white">{row.label}</p>
              <p className="text-xs text-gray-400 truncate">{state.text}</p>
            </div>
            <RightIcon tone={state.tone} />
          </li>
        );
      })}
    </ul>
  );
}
