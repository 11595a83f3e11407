import { useEffect, useRef, useState } from 'react';
import { api, getAppVersion, getNpmRegistryMirror } from '../lib/api.js';
import { setupLogger } from '../lib/logger.js';
import { errorText as failureText } from '../lib/errors.js';
import { registryFromMirror } from '../lib/setup.js';
import { useInstallFeed } from './useInstallFeed.js';
import { useIntoViewWhen } from './useIntoViewWhen.js';

const MIN_CHECK_MS = 400;
const COMPLETE_DELAY_MS = 1500;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The setup wizard's phases: disclaimer, check, install (started by a check that is not ready, never twice at
// once), complete (then `onComplete` 1.5 s later). A check shows for at least 0.4 s; a failed run opens the
// failure dialog and keeps what each step came to (the run's progress and log are useInstallFeed).
export function useSetupWizard(onComplete) {
  const [phase, setPhase] = useState('disclaimer');
  const [status, setStatus] = useState(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const { progress, logLines, follow } = useInstallFeed();
  const [logOpen, setLogOpen] = useState(false);
  const [errorText, setErrorText] = useState(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  // The last run ended in a failure: the rows show what each step came to.
  const [runFailed, setRunFailed] = useState(false);
  const [version, setVersion] = useState(null);
  // Read when a check answers, so a run is never started twice.
  const installingRef = useRef(false);
  const onCompleteRef = useRef(onComplete);
  onCompleteRef.current = onComplete;

  useEffect(() => {
    setupLogger.info('Setup 组件初始化');
    getAppVersion().then(setVersion, () => setVersion(null));
  }, []);

  async function checkEnvironment() {
    setupLogger.info('检查系统环境...');
    const started = Date.now();
    setChecking(true);
    setErrorText(null);
    try {
      const answer = await api.checkEnvironment();
      setupLogger.state('环境状态', answer);
      setStatus(answer);
      if (answer.ready) {
        setupLogger.info('✅ 环境就绪');
        setPhase('complete');
        setTimeout(() => onCompleteRef.current?.(), COMPLETE_DELAY_MS);
      } else {
        setupLogger.warn('环境未就绪，准备开始自动安装');
        setPhase('install');
        if (!installingRef.current) runInstallation();
      }
    } catch (failure) {
      setupLogger.error('检查环境失败', failure);
      setErrorText(`检查环境失败: ${failureText(failure)}`);
    }
    const elapsed = Date.now() - started;
    if (elapsed < MIN_CHECK_MS) await sleep(MIN_CHECK_MS - elapsed);
    setChecking(false);
  }

  async function runInstallation() {
    setupLogger.action('启动一键安装');
    installingRef.current = true;
    setInstalling(true);
    setRunFailed(false);
    setErrorText(null);
    let unfollow = null;
    try {
      unfollow = await follow();
      const result = await api.installAllComponents(registryFromMirror(getNpmRegistryMirror()));
      if (result && result.success) {
        setPhase('complete');
        await checkEnvironment();
      } else {
        setErrorText(result ? result.message : '');
        setRunFailed(true);
        setDialogOpen(true);
      }
    } catch (failure) {
      setupLogger.error('一键安装异常', failure);
      setErrorText(`安装失败: ${failureText(failure)}`);
      setRunFailed(true);
      setDialogOpen(true);
    } finally {
      installingRef.current = false;
      setInstalling(false);
      unfollow?.();
    }
  }

  function retryInstallation() {
    setDialogOpen(false);
    setErrorText(null);
    runInstallation();
  }

  // The error panel and its buttons come into view once the failure dialog is out of the way.
  const failureRef = useIntoViewWhen(phase === 'install' && !checking && errorText !== null && !dialogOpen, errorText);

  // A failed check with nothing else to show it in (the first check, or the one after a run).
  const checkFailedView = !checking && errorText !== null && (phase === 'check' || phase === 'complete');

  const confirmDisclaimer = () => {
    setPhase('check');
    checkEnvironment();
  };

  return {
    phase,
    status,
    checking,
    installing,
    progress,
    logLines,
    logOpen,
    toggleLog: () => setLogOpen((o) => !o),
    errorText,
    dialogOpen,
    closeDialog: () => setDialogOpen(false),
    runFailed,
    version,
    failureRef,
    checkFailedView,
    confirmDisclaimer,
    checkEnvironment,
    retryInstallation,
  };
}
