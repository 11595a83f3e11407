// Rules of the application log panel: filters, colours, the on-screen and exported forms of an entry.

// The console's hues in shades that read on the panel's light rows (4.5:1 on each level's tint).
export const LEVEL_COLORS = {
  debug: { row: '#6b72801a', badge: '#4b5563' },
  info: { row: '#22c55e1a', badge: '#15803d' },
  warn: { row: '#eab3081a', badge: '#a16207' },
  error: { row: '#ef44441a', badge: '#b91c1c' },
};

const MODULE_COLORS = {
  App: '#7e22ce',
  Service: '#1d4ed8',
  Config: '#047857',
  AI: '#be185d',
  Channel: '#c2410c',
  Setup: '#0e7490',
  Dashboard: '#3f6212',
  Testing: '#a21caf',
  API: '#92400e',
};

export const UNSERIALISABLE = '[无法序列化]';

export function moduleColor(module) {
  return Object.prototype.hasOwnProperty.call(MODULE_COLORS, module) ? MODULE_COLORS[module] : '#4b5563';
}

export function levelColors(level) {
  return LEVEL_COLORS[level] ?? LEVEL_COLORS.debug;
}

export function filterEntries(entries, level, module) {
  return entries.filter((e) => (level === 'all' || e.level === level) && (module === 'all' || e.module === module));
}

// Distinct module names in the order of their first appearance.
export function moduleNames(entries) {
  return [...new Set(entries.map((e) => e.module))];
}

function hms(date) {
  return date.toLocaleTimeString('zh-CN', { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function formatEntryTime(timestamp) {
  const date = new Date(timestamp);
  return `${hms(date)}.${String(date.getMilliseconds()).padStart(3, '0')}`;
}

function argText(arg) {
  return typeof arg === 'object' ? JSON.stringify(arg, null, 2) : String(arg);
}

export function formatArgs(args) {
  if (!args || args.length === 0) return '';
  try {
    return args.map(argText).join(' ');
  } catch {
    return UNSERIALISABLE;
  }
}

function compactArgs(args) {
  try {
    return JSON.stringify(args);
  } catch {
    return UNSERIALISABLE;
  }
}

export function exportLine(entry) {
  const head = `[${hms(new Date(entry.timestamp))}] [${entry.level.toUpperCase()}] [${entry.module}] ${entry.message}`;
  return entry.args && entry.args.length > 0 ? `${head} ${compactArgs(entry.args)}` : head;
}

export function exportText(entries) {
  return entries.map(exportLine).join('\n');
}

// The UTC date in the name, whatever the local time zone.
export function exportFileName(now) {
  const y = String(now.getUTCFullYear()).padStart(4, '0');
  const m = String(now.getUTCMonth() + 1).padStart(2, '0');
  const d = String(now.getUTCDate()).padStart(2, '0');
  return `quillmar-helper-logs-${y}-${m}-${d}.txt`;
}

// Offers the text as a plain-text download through a temporary object address.
export function downloadText(text, fileName) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  document.body.removeChild(link);
  URL.revokeObjectURL(url);
}
