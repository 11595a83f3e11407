import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../lib/api.js';
import { appLogger } from '../lib/logger.js';

const BANNER_CLOSE_MS = 3000;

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
