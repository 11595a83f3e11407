// Page logger: module loggers that write styled console lines and keep them in one bounded store.

export const logLevelRank = { debug: 0, info: 1, warn: 2, error: 3 };

const LOG_LEVEL_KEY = 'LOG_LEVEL';

export const levelStyles = {
  debug: 'color: #888; font-weight: normal',
  info: 'color: #4ade80; font-weight: normal',
  warn: 'color: #facc15; font-weight: bold',
  error: 'color: #f87171; font-weight: bold',
};

export const moduleColors = {
  App: '#a78bfa',
  Service: '#60a5fa',
  Config: '#34d399',
  AI: '#f472b6',
  Channel: '#fb923c',
  Setup: '#22d3ee',
  Dashboard: '#a3e635',
  Testing: '#e879f9',
  API: '#fbbf24',
};

export function getModuleColor(module) {
  return Object.prototype.hasOwnProperty.call(moduleColors, module) ? moduleColors[module] : '#94a3b8';
}

// Read afresh on every call; anything but a level name counts as "debug".
export function getLogLevel() {
  let stored;
  try {
    stored = window.localStorage.getItem(LOG_LEVEL_KEY);
  } catch {
    stored = null;
  }
  return Object.prototype.hasOwnProperty.call(logLevelRank, stored) ? stored : 'debug';
}

// Warnings and errors are kept apart from the routine lines: debug and info entries, however many
// the polls write, never push one out.
export const KEPT_LEVELS = new Set(['warn', 'error']);

export class LogStore {
  constructor() {
    this.logs = [];
    this.maxLogs = 500;
    this.maxKept = 500;
    this.idCounter = 0;
    this.listeners = new Set();
    this.keptCount = 0;
    this.clears = 0;
    this.view = null;
  }

  add(entry) {
    this.idCounter += 1;
    const kept = KEPT_LEVELS.has(entry.level);
    this.logs.push({ ...entry, id: this.idCounter });
    if (kept) this.keptCount += 1;
    if (kept && this.keptCount > this.maxKept) this.dropOldest(true);
    if (!kept && this.logs.length - this.keptCount > this.maxLogs) this.dropOldest(false);
    this.changed();
  }

  dropOldest(kept) {
    const at = this.logs.findIndex((e) => KEPT_LEVELS.has(e.level) === kept);
    this.logs.splice(at, 1);
    if (kept) this.keptCount -= 1;
  }

  getAll() {
    return [...this.logs];
  }

  // The entries as one frozen list that stays the same object until the next change.
  snapshot() {
    if (!this.view) this.view = Object.freeze([...this.logs]);
    return this.view;
  }

  clear() {
    this.logs = [];
    this.keptCount = 0;
    this.clears += 1;
    this.changed();
  }

  subscribe(callback) {
    this.listeners.add(callback);
    return () => {
      this.listeners.delete(callback);
    };
  }

  changed() {
    this.view = null;
    this.notify();
  }

  notify() {
    for (const listener of this.listeners) listener();
  }
}

export const logStore = new LogStore();

function pad(n, width) {
  return String(n).padStart(width, '0');
}

function timeText(date) {
  const hms = date.toLocaleTimeString('zh-CN', {
    hourCycle: 'h23',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
  return `${hms}.${pad(date.getMilliseconds(), 3)}`;
}

export class Logger {
  constructor(module) {
    this.module = module;
  }

  shouldLog(level) {
    return logLevelRank[level] >= logLevelRank[getLogLevel()];
  }

  formatMessage(level, message, ...args) {
    if (!this.shouldLog(level)) return;
    const now = new Date();
    const output = level === 'error' ? console.error : level === 'warn' ? console.warn : console.log;
    output(
      `%c${timeText(now)} %c[${this.module}]%c %c${message}`,
      'color: #666',
      `color: ${getModuleColor(this.module)}; font-weight: bold`,
      '',
      levelStyles[level],
      ...args,
    );
    logStore.add({ timestamp: now, level, module: this.module, message, args });
  }

  debug(message, ...args) {
    this.formatMessage('debug', message, ...args);
  }

  info(message, ...args) {
    this.formatMessage('info', message, ...args);
  }

  warn(message, ...args) {
    this.formatMessage('warn', message, ...args);
  }

  error(message, ...args) {
    this.formatMessage('error', message, ...args);
  }

  apiCall(name, ...args) {
    this.debug(`📡 调用 API: ${name}`, ...args);
  }

  apiResponse(name, answer) {
    this.debug(`✅ API 响应: ${name}`, answer);
  }

  apiError(name, failure) {
    this.error(`❌ API 错误: ${name}`, failure);
  }

  action(text, ...args) {
    this.info(`👆 用户操作: ${text}`, ...args);
  }

  state(text, value) {
    this.debug(`📊 状态变化: ${text}`, value);
  }
}

export function createLogger(module) {
  return new Logger(module);
}

export const appLogger = createLogger('App');
export const aiLogger = createLogger('AI');
export const setupLogger = createLogger('Setup');
export const testingLogger = createLogger('Testing');
export const apiLogger = createLogger('API');

export function setLogLevel(level) {
  window.localStorage.setItem(LOG_LEVEL_KEY, level);
  console.log(`%c日志级别已设置为: ${level}`, 'color: #4ade80; font-weight: bold');
}

if (typeof window !== 'undefined') {
  window.setLogLevel = setLogLevel;
  window.logStore = logStore;
}

console.log(
  '%c🪲 小珀虫助手 日志已启用\n%c使用 setLogLevel("debug"|"info"|"warn"|"error") 设置日志级别',
  'color: #a78bfa; font-weight: bold; font-size: 14px',
  'color: #888; font-size: 12px',
);
