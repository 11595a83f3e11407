import { AnimatePresence, motion } from 'framer-motion';
import { useState } from 'react';
import AppToasts from './components/AppToasts.jsx';
import AppUpdateBanner from './components/AppUpdateBanner.jsx';
import PageHeader from './components/PageHeader.jsx';
import QuillmarUpdateBanner from './components/QuillmarUpdateBanner.jsx';
import Sidebar from './components/Sidebar.jsx';
import { useAppUpdate } from './hooks/useAppUpdate.js';
import { useEnvironment, useStartupChecks } from './hooks/useEnvironment.js';
import { useQuillmarUpdate } from './hooks/useQuillmarUpdate.js';
import { SERVICE_ACTION_FAILURES, useServiceActions, useServiceRunning } from './hooks/useServiceStatus.js';
import { appLogger } from './lib/logger.js';
import { rootView } from './lib/rootView.js';
import Advanced from './pages/Advanced.jsx';
import AIConfig from './pages/AIConfig.jsx';
import Channels from './pages/Channels.jsx';
import Dashboard from './pages/Dashboard.jsx';
import Help from './pages/Help.jsx';
import Settings from './pages/Settings.jsx';
import Setup from './pages/Setup.jsx';

const pages = {
  dashboard: Dashboard,
  ai: AIConfig,
  channels: Channels,
  settings: Settings,
  advanced: Advanced,
  help: Help,
};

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
  const environment = useEnvironment();
  const toolUpdate = useQuillmarUpdate(environment.check);
  const appUpdate = useAppUpdate();
  useStartupChecks(environment.check, toolUpdate.check, appUpdate.check);

  // The header shows only whether the gateway runs: the root redraws when that flips.
  const { running: serviceRunning, refresh: fetchServiceStatus } = useServiceRunning();
  const { actionLoading, handleStart, handleStop, handleRestart } = useServiceActions(
    fetchServiceStatus,
    (kind, error) => appLogger.error(SERVICE_ACTION_FAILURES[kind], error),
  );

  const handleSetupComplete = () => {
    appLogger.info('安装向导完成');
    environment.check();
  };

  const handleNavigate = (page) => {
    appLogger.action('页面切换', { from: currentPage, to: page });
    setCurrentPage(page);
  };

  const view = rootView(environment.checked, environment.status);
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
    settings: { onEnvironmentChange: environment.check, checkAppUpdate: appUpdate.check },
  }[currentPage];

  return (
    <div className="flex h-full gap-4 bg-gray-50 bg-gradient-radial p-4">
      <Sidebar currentPage={currentPage} onNavigate={handleNavigate} />
      <main className="flex min-w-0 flex-1 flex-col overflow-hidden rounded-2xl border border-gray-100 bg-white shadow-sm">
        <PageHeader
          currentPage={currentPage}
          running={serviceRunning}
          onStart={handleStart}
          onStop={handleStop}
          onRestart={handleRestart}
          actionLoading={actionLoading}
        />
        <div className="flex min-h-0 flex-1 flex-col overflow-hidden">
          {/* Below the header, so its title and buttons stay in sight; docked toasts push the page down. */}
          <AppToasts className="absolute inset-x-0 top-3" dock>
            <div key={currentPage} className="h-full" data-page-area={currentPage}>
              {Page && <Page {...pageProps} />}
            </div>
          </AppToasts>
        </div>
      </main>
      <AnimatePresence>
        {appUpdate.shown && (
          <motion.div key="app-update" className="fixed inset-x-0 top-0 z-50" {...bannerMotion}>
            <AppUpdateBanner
              update={appUpdate.update}
              progress={appUpdate.progress}
              failure={appUpdate.failure}
              updating={appUpdate.installing}
              onUpdate={appUpdate.install}
              onClose={appUpdate.close}
            />
          </motion.div>
        )}
      </AnimatePresence>
      <AnimatePresence>
        {toolUpdate.shown && (
          <motion.div key="tool-update" className="fixed inset-x-0 top-0 z-[60]" {...bannerMotion}>
            <QuillmarUpdateBanner
              info={toolUpdate.info}
              result={toolUpdate.result}
              updating={toolUpdate.updating}
              onUpdate={toolUpdate.update}
              onClose={toolUpdate.close}
            />
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
