import { AnimatePresence, motion } from 'framer-motion';
import { useCallback, useEffect, useRef, useState } from 'react';
import AppToasts from './components/AppToasts.jsx';
import AppUpdateBanner from './components/AppUpdateBanner.jsx';
import PageHeader from './components/PageHeader.jsx';
import QuillmarUpdateBanner from './components/QuillmarUpdateBanner.jsx';
import Sidebar from './components/Sidebar.jsx';
import { useDeferredEffect } from './hooks/useDeferredEffect.js';
import { SERVICE_ACTION_FAILURES, useServiceActions, useServiceStatus } from './hooks/useServiceStatus.js';
import { checkForUpdate, commands, fetchAndInstallUpdate, isInsideApp, restartApp } from './lib/api.js';
import { INITIAL_PROGRESS, nextProgress } from './lib/appUpdate.js';
import { appLogger } from './lib/logger.js';
import { rootView } from './lib/rootView.js';
import Advanced from './pages/Advanced.jsx';
import AIConfig from './pages/AIConfig.jsx';
import Channels from './pages/Channels.jsx';
import Dashboard from './pages/Dashboard.jsx';
import Help from './pages/Help.jsx';
import Settings from './pages/Settings.jsx';
import Setup from './pages/Setup.jsx';

export const TOOL_UPDATE_CHECK_MS = 2000;
export const APP_UPDATE_CHECK_MS = 4000;
export const APP_UPDATE_REPEAT_MS = 30 * 60 * 1000;
const BANNER_CLOSE_MS = 3000;

const pages = { dashboard: Dashboard, ai: AIConfig, channels: Channels, settings: Settings, advanced: Advanced, help: Help };

const bannerMotion = {
  initial: { opacity: 0, y: -50 },
  animate: { opacity: 1, y: 0 },
  exit: { opacity: 0, y: -50 },
};

function Splash() {
  return (
    <div className="flex h-full flex-col items-center justify-center bg-gray-50 bg-gradient-radial">
      <img src="/logo.png" alt="Logo" className="h-20 w-20 animate-pulse object-contain" />
      <p className="mt-4 text-sm text-gray-500">正在启动...</p>
    </div>
  );
}

export default function App() {
  const [currentPage, setCurrentPage] = useState('dashboard');
  const [envChecked, setEnvChecked] = useState(null);
  const [envStatus, setEnvStatus] = useState(null);
  const [updateInfo, setUpdateInfo] = useState(null);
  const [showUpdateBanner, setShowUpdateBanner] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [updateResult, setUpdateResult] = useState(null);
  const [appUpdate, setAppUpdate] = useState(null);
  const [showAppUpdateBanner, setShowAppUpdateBanner] = useState(false);
  const [appUpdating, setAppUpdating] = useState(false);
  const [appUpdateProgress, setAppUpdateProgress] = useState('');
  const bannerCloseTimer = useRef(null);

  const checkEnvironment = useCallback(async () => {
    if (!isInsideApp()) {
      appLogger.warn('当前不在桌面应用环境中，跳过环境检查');
      setEnvChecked(true);
      return;
    }
    appLogger.info('开始检查系统环境...');
    try {
      const status = await commands.checkEnvironment();
      appLogger.info('环境检查完成', status);
      setEnvStatus(status);
    } catch (error) {
      appLogger.error('环境检查失败', error);
    }
    setEnvChecked(true);
  }, []);

  const checkQuillmarUpdate = useCallback(async () => {
    appLogger.info('检查 Quillmar 更新...');
    try {
      const info = await commands.checkQuillmarUpdate();
      appLogger.info('更新检查结果', info);
      setUpdateInfo(info);
      if (info?.update_available) setShowUpdateBanner(true);
    } catch (error) {
      appLogger.error('检查更新失败', error);
    }
  }, []);

  const checkAppUpdate = useCallback(async () => {
    try {
      const update = await checkForUpdate();
      if (!update) return;
      appLogger.info('发现应用新版本', update.version);
      setAppUpdate(update);
      setShowAppUpdateBanner(true);
    } catch (error) {
      appLogger.debug('应用更新检测失败', error);
    }
  }, []);

  useDeferredEffect(() => {
    appLogger.info('🪲 App 组件已挂载');
    checkEnvironment();
    if (!isInsideApp()) return undefined;
    const toolCheck = setTimeout(checkQuillmarUpdate, TOOL_UPDATE_CHECK_MS);
    const appCheck = setTimeout(checkAppUpdate, APP_UPDATE_CHECK_MS);
    const appRepeat = setInterval(checkAppUpdate, APP_UPDATE_REPEAT_MS);
    return () => {
      clearTimeout(toolCheck);
      clearTimeout(appCheck);
      clearInterval(appRepeat);
    };
  }, []);

  useEffect(() => () => clearTimeout(bannerCloseTimer.current), []);

  const { status: serviceStatus, refresh: fetchServiceStatus } = useServiceStatus();
  const { actionLoading, handleStart, handleStop, handleRestart } = useServiceActions(fetchServiceStatus, (kind, error) =>
    appLogger.error(SERVICE_ACTION_FAILURES[kind], error),
  );

  const installAppUpdate = async () => {
    if (!appUpdate) return;
    setAppUpdating(true);
    let progress = INITIAL_PROGRESS;
    setAppUpdateProgress(progress.text);
    try {
      await fetchAndInstallUpdate(appUpdate, (report) => {
        progress = nextProgress(progress, report);
        setAppUpdateProgress(progress.text);
      });
      setAppUpdateProgress('安装完成，即将重启...');
      await restartApp();
    } catch (error) {
      appLogger.error('更新安装失败', error);
      setAppUpdateProgress('');
      setAppUpdating(false);
    }
  };

  const handleQuillmarUpdate = async () => {
    setUpdating(true);
    setUpdateResult(null);
    try {
      const result = await commands.updateQuillmar();
      setUpdateResult(result);
      if (result?.success) {
        await checkEnvironment();
        clearTimeout(bannerCloseTimer.current);
        bannerCloseTimer.current = setTimeout(() => {
          setShowUpdateBanner(false);
          setUpdateResult(null);
        }, BANNER_CLOSE_MS);
      }
    } catch (error) {
      setUpdateResult({ success: false, message: '更新过程中发生错误', error: String(error) });
    } finally {
      setUpdating(false);
    }
  };

  const handleSetupComplete = () => {
    appLogger.info('安装向导完成');
    checkEnvironment();
  };

  const handleNavigate = (page) => {
    appLogger.action('页面切换', { from: currentPage, to: page });
    setCurrentPage(page);
  };

  const handleAppUpdateFound = (update) => {
    setAppUpdate(update);
    setShowAppUpdateBanner(true);
  };

  const view = rootView(envChecked, envStatus);
  if (view === 'splash') return <Splash />;
  if (view === 'setup') {
    return (
      <>
        <Setup onComplete={handleSetupComplete} />
        <AppToasts />
      </>
    );
  }

  const Page = pages[currentPage];
  const pageProps = {
    dashboard: { onNavigate: handleNavigate },
    settings: { onEnvironmentChange: checkEnvironment, onAppUpdateFound: handleAppUpdateFound },
  }[currentPage];

  return (
    <div className="flex h-full gap-4 bg-gray-50 bg-gradient-radial p-4">
      <Sidebar currentPage={currentPage} onNavigate={handleNavigate} />
      <main className="flex min-w-0 flex-1 flex-col overflow-hidden rounded-2xl border border-gray-100 bg-white shadow-sm">
        <PageHeader
          currentPage={currentPage}
          serviceStatus={serviceStatus}
          onStart={handleStart}
          onStop={handleStop}
          onRestart={handleRestart}
          actionLoading={actionLoading}
        />
        <div className="relative min-h-0 flex-1 overflow-hidden">
          <div key={currentPage} className="h-full" data-page-area={currentPage}>
            {Page && <Page {...pageProps} />}
          </div>
        </div>
      </main>
      <AnimatePresence>
        {showAppUpdateBanner && appUpdate && (
          <motion.div key="app-update" className="fixed inset-x-0 top-0 z-50" {...bannerMotion}>
            <AppUpdateBanner
              update={appUpdate}
              progress={appUpdateProgress}
              updating={appUpdating}
              onUpdate={installAppUpdate}
              onClose={() => {
                setShowAppUpdateBanner(false);
                setAppUpdate(null);
              }}
            />
          </motion.div>
        )}
      </AnimatePresence>
      <AppToasts />
      <AnimatePresence>
        {showUpdateBanner && updateInfo?.update_available && (
          <motion.div key="tool-update" className="fixed inset-x-0 top-0 z-[60]" {...bannerMotion}>
            <QuillmarUpdateBanner
              info={updateInfo}
              result={updateResult}
              updating={updating}
              onUpdate={handleQuillmarUpdate}
              onClose={() => {
                setShowUpdateBanner(false);
                setUpdateResult(null);
              }}
            />
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
