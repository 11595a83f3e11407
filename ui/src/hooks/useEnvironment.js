import { useCallback, useState } from 'react';
import { api, isInsideApp } from '../lib/api.js';
import { appLogger } from '../lib/logger.js';
import { useDeferredEffect } from './useDeferredEffect.js';

export const TOOL_UPDATE_CHECK_MS = 2000;
export const APP_UPDATE_CHECK_MS = 4000;
export const APP_UPDATE_REPEAT_MS = 30 * 60 * 1000;

// The environment check that decides between the wizard and the main view. `checked` becomes true after the
// first check has ended (at once outside the program); a failed check leaves the status as it was.
export function useEnvironment() {
  const [checked, setChecked] = useState(null);
  const [status, setStatus] = useState(null);

  const check = useCallback(async () => {
    if (!isInsideApp()) {
      appLogger.warn('当前不在桌面应用环境中，跳过环境检查');
      setChecked(true);
      return;
    }
    appLogger.info('开始检查系统环境...');
    try {
      const answer = await api.checkEnvironment();
      appLogger.info('环境检查完成', answer);
      setStatus(answer);
    } catch (error) {
      appLogger.error('环境检查失败', error);
    }
    setChecked(true);
  }, []);

  return { checked, status, check };
}

// At mount: the environment at once; inside the program also the tool's update at 2 s and the program's own at
// 4 s and every 30 min.
export function useStartupChecks(checkEnvironment, checkToolUpdate, checkAppUpdate) {
  useDeferredEffect(() => {
    appLogger.info('🪲 App 组件已挂载');
    checkEnvironment();
    if (!isInsideApp()) return undefined;
    const toolCheck = setTimeout(checkToolUpdate, TOOL_UPDATE_CHECK_MS);
    const appCheck = setTimeout(checkAppUpdate, APP_UPDATE_CHECK_MS);
    const appRepeat = setInterval(checkAppUpdate, APP_UPDATE_REPEAT_MS);
    return () => {
      clearTimeout(toolCheck);
      clearTimeout(appCheck);
      clearInterval(appRepeat);
    };
  }, []);
}
