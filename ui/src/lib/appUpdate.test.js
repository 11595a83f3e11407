import { describe, expect, it } from 'vitest';
import { INITIAL_PROGRESS, nextProgress } from './appUpdate.js';

function texts(reports) {
  let progress = INITIAL_PROGRESS;
  const seen = [progress.text];
  for (const r of reports) {
    progress = nextProgress(progress, r);
    seen.push(progress.text);
  }
  return seen;
}

const started = (contentLength) => ({ event: 'Started', data: { contentLength } });
const piece = (chunkLength) => ({ event: 'Progress', data: { chunkLength } });
const finished = { event: 'Finished' };

describe('program update progress texts', () => {
  it('count megabytes of an announced size with one decimal', () => {
    expect(texts([started(10485760), piece(5242880), piece(5242880), finished])).toEqual([
      '正在下载...',
      '正在下载 0 / 10.0 MB',
      '正在下载 5.0 / 10.0 MB',
      '正在下载 10.0 / 10.0 MB',
      '正在安装...',
    ]);
  });

  it('round to the nearest tenth', () => {
    expect(texts([started(3 * 1048576 + 996148), piece(104857)]).slice(1)).toEqual([
      '正在下载 0 / 4.0 MB',
      '正在下载 0.1 / 4.0 MB',
    ]);
  });

  it.each([
    ['absent', { event: 'Started', data: {} }],
    ['zero', started(0)],
    ['null', started(null)],
  ])('count whole kilobytes when the size is %s', (_, start) => {
    expect(texts([start, piece(1000), piece(600), finished])).toEqual([
      '正在下载...',
      '正在下载...',
      '已下载 1 KB',
      '已下载 2 KB',
      '正在安装...',
    ]);
  });
});
