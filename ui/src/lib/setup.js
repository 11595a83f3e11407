// Rules of the first-run wizard: the component rows, their status lines and the bounded log.

export const LOG_LINE_LIMIT = 101;

// Rows in display order; `ready` reads the flag from an EnvironmentStatus; `step` is the
// installer step that installs the row's component.
export const SETUP_ROWS = [
  { id: 'nodejs', step: 'nodejs', label: 'Node.js 运行环境', icon: 'chip', ready: (s) => s.node_version_ok === true },
  {
    id: 'git',
    step: 'git',
    label: 'Git 工具',
    icon: 'package',
    ready: (s) => s.git_installed === true || s.os !== 'windows',
  },
  {
    id: 'quillmar',
    step: 'quillmar',
    label: 'Quillmar 核心',
    icon: 'package',
    ready: (s) => s.quillmar_installed === true,
  },
  {
    id: 'qq-plugin',
    step: 'plugins',
    label: 'QQ 渠道插件',
    icon: 'package',
    ready: (s) => s.qq_plugin_installed === true,
  },
  {
    id: 'wecom-plugin',
    step: 'plugins',
    label: '企业微信渠道插件',
    icon: 'package',
    ready: (s) => s.wecom_plugin_installed === true,
  },
  {
    id: 'ddingtalk-plugin',
    step: 'plugins',
    label: '钉钉渠道插件',
    icon: 'package',
    ready: (s) => s.ddingtalk_plugin_installed === true,
  },
];

// The installer's steps in the order it runs them.
export const INSTALL_STEPS = ['nodejs', 'git', 'quillmar', 'config', 'shell', 'plugins', 'done'];

const WAITING = '进行中...';
const READY = { tone: 'ready', text: '已就绪' };

// A row during a run or before one: a step the run went past is done, so only the step it is in
// spins. tone: "ready" | "done" | "failed" | "running" | "waiting"
export function rowState(ready, entry, passed = false) {
  if (ready) return READY;
  if (!entry) return { tone: 'waiting', text: WAITING };
  if (entry.error) return { tone: 'failed', text: entry.message || WAITING };
  return { tone: passed ? 'done' : 'running', text: entry.message || WAITING };
}

// The last step the run reported on, as an index of INSTALL_STEPS (-1: none).
function lastReachedStep(progress) {
  return INSTALL_STEPS.reduce((last, step, i) => (progress[step] ? i : last), -1);
}

// A row once a run has failed: nothing spins. A step the run went past is done; the step with the
// failure event, or the one the run stopped in without one, failed; a step never reached waits.
// tone: "ready" | "done" | "failed" | "waiting"
export function failedRunRowState(ready, entry, passed) {
  if (ready) return READY;
  if (!entry) return { tone: 'waiting', text: '等待安装' };
  if (entry.error) return { tone: 'failed', text: entry.message || '安装失败' };
  if (passed) return { tone: 'done', text: entry.message || '已完成' };
  return { tone: 'failed', text: '安装未完成' };
}

// Every row's state, by id.
export function setupRowStates(status, progress, runFailed) {
  const reached = lastReachedStep(progress);
  return Object.fromEntries(
    SETUP_ROWS.map((row) => {
      const passed = INSTALL_STEPS.indexOf(row.step) < reached;
      return [
        row.id,
        runFailed
          ? failedRunRowState(row.ready(status), progress[row.step], passed)
          : rowState(row.ready(status), progress[row.id], passed),
      ];
    }),
  );
}

// Appends one line, keeping the newest LOG_LINE_LIMIT.
export function appendLogLine(lines, line) {
  const next = [...lines, line];
  return next.length > LOG_LINE_LIMIT ? next.slice(next.length - LOG_LINE_LIMIT) : next;
}

// The registry address the wizard sends: the mirror with one closing slash; blank when unknown,
// which the installer reads as its own default mirror.
export function registryFromMirror(mirror) {
  return mirror ? `${mirror}/` : '';
}
