import { describe, expect, it } from 'vitest';
import { updateCheckLine } from './settings.js';

describe('updateCheckLine', () => {
  it.each([
    ['no result', null, null],
    [
      'an update',
      { update_available: true, current_version: '2.6.1', latest_version: '2.6.2' },
      '发现新版本 2.6.2，顶部已显示更新横幅，点击「立即更新」即可自动下载安装',
    ],
    ['up to date', { update_available: false, current_version: '2.6.1' }, '当前版本 2.6.1，已是最新'],
    ['a failed version query', { update_available: false, current_version: '--' }, '当前版本 --，已是最新'],
    [
      'a failed check',
      { update_available: false, current_version: '--', error: '无法连接更新服务器' },
      '检查更新失败: 无法连接更新服务器',
    ],
    [
      'a newer version awaits a restart',
      { update_available: false, installed_version: '2.6.2' },
      '新版本 2.6.2 已安装，重新启动后生效',
    ],
  ])('%s', (_, result, line) => expect(updateCheckLine(result)).toBe(line));
});
