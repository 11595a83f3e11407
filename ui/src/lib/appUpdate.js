// Progress texts of the program's update, from the shell's download reports.

import { toKilobytes, toMegabytes } from './format.js';

export const INITIAL_PROGRESS = { downloaded: 0, total: 0, text: '正在下载...' };

// One report ({event: "Started" | "Progress" | "Finished", data}) applied to the progress so far.
export function nextProgress(progress, report) {
  switch (report?.event) {
    case 'Started': {
      const total = report.data?.contentLength || 0;
      return { downloaded: 0, total, text: total ? `正在下载 0 / ${toMegabytes(total)} MB` : '正在下载...' };
    }
    case 'Progress': {
      const downloaded = progress.downloaded + (report.data?.chunkLength || 0);
      const text = progress.total
        ? `正在下载 ${toMegabytes(downloaded)} / ${toMegabytes(progress.total)} MB`
        : `已下载 ${toKilobytes(downloaded)} KB`;
      return { ...progress, downloaded, text };
    }
    case 'Finished':
      return { ...progress, text: '正在安装...' };
    default:
      return progress;
  }
}
