import { useCallback, useState } from 'react';
import { checkForUpdate, restartApp } from '../lib/api.js';
import { INITIAL_PROGRESS, nextProgress } from '../lib/appUpdate.js';
import { appLogger } from '../lib/logger.js';
import { errorText } from '../lib/errors.js';

// The program's own update: a found version shows the banner; installing reports progress, then restarts the
// program; a failed install clears the progress, gives the button back and keeps the back end's text in
// `failure` until the next try or the close.
export function useAppUpdate() {
  const [update, setUpdate] = useState(null);
  const [shown, setShown] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState('');
  const [failure, setFailure] = useState(null);

  // Asks once; a found version shows the banner. Answers {update} (null when there is none), {installedVersion}
  // (a newer version awaits a restart) or {failure}, for a caller that shows the outcome itself.
  const check = useCallback(async () => {
    try {
      const next = await checkForUpdate();
      if (next?.installedVersion) return { installedVersion: next.installedVersion };
      if (next) {
        appLogger.info('发现应用新版本', next.version);
        setUpdate(next);
        setShown(true);
      }
      return { update: next };
    } catch (failure) {
      appLogger.debug('应用更新检测失败', failure);
      return { failure };
    }
  }, []);

  const install = async () => {
    if (!update) return;
    setInstalling(true);
    setFailure(null);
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
      setFailure(errorText(error));
      setInstalling(false);
    }
  };

  const close = () => {
    setShown(false);
    setUpdate(null);
    setFailure(null);
  };

  return { update, shown: shown && !!update, installing, progress, failure, check, install, close };
}
