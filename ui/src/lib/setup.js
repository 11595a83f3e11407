// Rules of the first-run wizard: the component rows, their status lines and the bounded log.

export const LOG_LINE_LIMIT = 101;

// Rows in display order; `ready` reads the flag from an EnvironmentStatus.
export const SETUP_ROWS = [
  { id: 'nodejs', label: 'Node.js 运行环境', icon: 'chip', ready: (s) => s.node_version_ok === true },
  { id: 'git', label: 'Git 工具', icon: 'package', ready: (s) => s.git_installed === true || s.os !== 'windows' },
  { id: 'quillmar', label: 'Quillmar 核心', icon: 'package', ready: (s) => s.quillmar_installed === true },
  { id: 'qq-plugin', label: 'QQ 渠道插件', icon: 'package', ready: (s) => s.qq_plugin_installed === true },
  { id: 'wecom-plugin', label: '企业微信渠道插件', icon: 'package', ready: (s) => s.wecom_plugin_installed === true },
  { id: 'ddingtalk-plugin', label: '钉钉渠道插件', icon: 'package', ready: (s) => s.ddingtalk_plugin_installed === true },
];

const WAITING = '进行中...';

// tone: "ready" | "failed" | "running" | "waiting"
export function rowState(ready, entry) {
  if (ready) return { tone: 'ready', text: '已就绪' };
  if (!entry) return { tone: 'waiting', text: WAITING };
  return { tone: entry.error ? 'failed' : 'running', text: entry.message || WAITING };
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

// A rejected call's reason as text (commands reject with plain text).
export function failureText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}
