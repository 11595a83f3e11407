// Display texts of the gateway's figures and of the AI model.

// Nearest tenth, an exact half going up (toFixed alone rounds some halves down).
function oneDecimal(value) {
  return (Math.round(value * 10 + 1e-9) / 10).toFixed(1);
}

export function formatUptime(seconds) {
  if (!seconds) return '--';
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours > 0) return `${hours} 小时 ${minutes} 分钟`;
  if (minutes > 0) return `${minutes} 分钟`;
  return '刚刚启动';
}

export function formatMemory(memoryMb) {
  return `${oneDecimal(memoryMb)} MB`;
}

// "provider/model" shows the model: the text between the first and the second "/".
export function primaryModelLabel(primaryModel) {
  if (typeof primaryModel !== 'string' || primaryModel === '' || !primaryModel.includes('/')) return primaryModel;
  return primaryModel.split('/')[1];
}

// Megabytes with one decimal and kilobytes without, as the update banner shows a download.
export function toMegabytes(bytes) {
  return oneDecimal(bytes / 1024 / 1024);
}

export function toKilobytes(bytes) {
  return String(Math.round(bytes / 1024));
}
