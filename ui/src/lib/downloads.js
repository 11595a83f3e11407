// Downloads the pages offer, with the outcome the window reports for each.

import { isInsideApp, subscribeEvent } from './api.js';
import { downloadText } from './appLogs.js';

export const DOWNLOAD_EVENT = 'download-finished';
export const DOWNLOAD_WAIT_MS = 15000;

// Offers the text as a download named `fileName`. Resolves with the saved file's path (null outside
// the program, where the browser keeps it), rejects with the failure's text: refused, failed, or no
// outcome within `waitMs`.
export function saveTextDownload(text, fileName, waitMs = DOWNLOAD_WAIT_MS) {
  if (!isInsideApp()) {
    downloadText(text, fileName);
    return Promise.resolve(null);
  }
  return new Promise((resolve, reject) => {
    let settled = false;
    let unlisten = null;
    let timer = null;
    const finish = (settle, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      unlisten?.();
      settle(value);
    };
    const onOutcome = (event) => {
      const outcome = event?.payload ?? {};
      if (outcome.name && outcome.name !== fileName) return;
      if (outcome.path) finish(resolve, outcome.path);
      else finish(reject, outcome.error || '下载失败');
    };
    subscribeEvent(DOWNLOAD_EVENT, onOutcome).then(
      (stop) => {
        unlisten = stop;
        if (settled) return stop();
        timer = setTimeout(() => finish(reject, '未收到保存结果'), waitMs);
        try {
          downloadText(text, fileName);
        } catch (error) {
          finish(reject, String(error?.message ?? error));
        }
        return undefined;
      },
      (error) => finish(reject, String(error)),
    );
  });
}
