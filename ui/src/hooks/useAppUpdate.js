import { useCallback, useEffect, useRef, useState } from 'react';
import { api, checkForUpdate, restartApp } from '../lib/api.js';
import { INITIAL_PROGRESS, nextProgress } from '../lib/appUpdate.js';
import { appLogger } from '../lib/logger.js';

const BANNER_CLOSE_MS = 3000;

// The program's own update: a found version shows the banner; installing reports progress, then restarts the
// program; a failed install clears the progress and gives the button back.
export function useAppUpdate() {
  const [update, setUpdate] = useState(null);
  const [shown, setShown] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState('');

  const found = useCallback((next) => {
    setUpdate(next);
    setShown(true);
  }, []);

  const check = useCallback(async () => {
    try {
      const next = await checkForUpdate();
      if (!next) return;
      appLogger.info('发现应用新版本', next.version);
      found(next);
    } catch (error) {
      appLogger.debug('应用更新检测失败', error);
    }
  }, [found]);

  const install = async () => {
    if (!update) return;
    setInstalling(true);
    let step = INITIAL_PROGRESS;
    setProgress(step.text);
    try {
      await update.fetchAndInstallUpdate((report) => {
        step = nextProgress(step, report);
        setProgress(step.text);
      });
      setProgress('安装完成，即将重启...');
      await restartApp();
    } catch (error) {
      appLogger.error('更新安装失败', error);
      setProgress('');
      setInstalling(false);
    }
  };

  const close = () => {
    setShown(false);
    setUpdate(null);
  };

  return { update, shown: shown && !!update, installing, progress, check, found, install, close };
}

// The command-line tool's update: a newer version shows the banner; an update that worked checks the environment
// again and closes the banner 3 s later; a failure stays in the banner.
export function useQuillmarUpdate(onUpdated) {
  const [info, setInfo] = useState(null);
  const [shown, setShown] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [result, setResult] = useState(null);
  const closeTimer = useRef(null);

  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const check = useCallback(async () => {
    appLogger.info('检查 Quillmar 更新...');
    try {
      const next = await api.checkQuillmarUpdate();
      appLogger.info('更新检查结果', next);
      setInfo(next);
      if (next?.update_available) setShown(true);
    } catch (error) {
      appLogger.error('检查更新失败', error);
    }
  }, []);

  const close = () => {
    setShown(false);
    setResult(null);
  };

  const update = async () => {
    setUpdating(true);
    setResult(null);
    try {
      const answer = await api.updateQuillmar();
      setResult(answer);
      if (answer?.success) {
        await onUpdated();
        clearTimeout(closeTimer.current);
        closeTimer.current = setTimeout(close, BANNER_CLOSE_MS);
      }
    } catch (error) {
      setResult({ success: false, message: '更新过程中发生错误', error: String(error) });
    } finally {
      setUpdating(false);
    }
  };

  return { info, shown: shown && !!info?.update_available, updating, result, check, update, close };
}
