import { AnimatePresence, MotionConfig, motion } from 'framer-motion';
import { AlertCircle, ArrowRight, Check, CheckCircle2, Loader2, RefreshCw } from 'lucide-react';
import { useSetupWizard } from '../hooks/useSetupWizard.js';
import SetupRows from '../components/SetupRows.jsx';
import SetupLogPanel from '../components/SetupLogPanel.jsx';
import InstallFailureDialog from '../components/InstallFailureDialog.jsx';

function DisclaimerView({ onConfirm }) {
  return (
    <motion.div
      key="disclaimer"
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -10 }}
      className="p-6 space-y-6"
    >
      <div className="rounded-xl border border-red-500/30 bg-red-500/10 p-5">
        <div className="flex items-center gap-2 mb-3">
          <AlertCircle className="w-5 h-5 text-red-400" />
          <h2 className="text-base font-semibold text-red-300">重要提示与免责声明</h2>
        </div>
        <div className="space-y-3 text-sm leading-relaxed">
          <p className="text-white font-medium">
            Quillmar 属于新兴技术，请不要在有重要文件的电脑上安装以免造成财产损失。
          </p>
          <p className="text-gray-400">
            本项目是对开源项目的整合包，旨在简化配置流程。如若造成资产损失，本人及开发团队概不负责。
          </p>
          <p className="text-xs italic text-gray-400">
            继续操作即表示您已阅读并同意上述免责声明，并愿意自行承担相关风险。
          </p>
        </div>
      </div>
      <button
        type="button"
        onClick={onConfirm}
        className="group w-full flex items-center justify-center gap-2 rounded-xl bg-gradient-to-r from-blue-700 to-blue-900 px-4 py-3 text-sm font-medium text-white shadow-lg transition hover:from-blue-600 hover:to-blue-800"
      >
        <Check className="w-4 h-4" />
        <span>我已阅读并理解，确认安装</span>
        <ArrowRight className="w-4 h-4 transition-transform group-hover:translate-x-1" />
      </button>
    </motion.div>
  );
}

function CheckingCard() {
  return (
    <motion.div
      key="checking"
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -10 }}
      className="flex flex-col items-center py-12 px-6"
    >
      <div className="relative mb-5">
        <div className="absolute inset-0 rounded-full bg-wisp-500/30 blur-xl" />
        <Loader2 className="relative w-12 h-12 text-wisp-400 animate-spin" />
      </div>
      <p className="text-white font-medium">正在检测系统环境...</p>
      <p className="mt-2 text-xs text-gray-400">正在校验 Node.js / Git / Quillmar 与预置插件状态</p>
    </motion.div>
  );
}

function ErrorPanel({ text }) {
  return (
    <div className="flex items-start gap-3 rounded-xl border border-red-500/30 bg-red-500/10 p-4">
      <AlertCircle className="w-5 h-5 flex-shrink-0 text-red-400" />
      <div className="min-w-0">
        <p className="text-sm font-medium text-red-300">安装遇到问题</p>
        <p className="mt-1 text-xs text-red-200/80 break-all whitespace-pre-wrap">{text}</p>
      </div>
    </div>
  );
}

function RunAgainButton({ onClick }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="w-full flex items-center justify-center gap-2 rounded-xl bg-wisp-700 px-4 py-3 text-sm font-medium text-white transition hover:bg-wisp-800"
    >
      <RefreshCw className="w-4 h-4" />
      <span>重新运行安装</span>
    </button>
  );
}

function RecheckButton({ checking, installing, onClick }) {
  const busy = checking || installing;
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={busy}
      className="w-full flex items-center justify-center gap-2 rounded-xl border border-white/10 bg-white/5 px-4 py-3 text-sm text-gray-200 transition hover:bg-white/10 disabled:cursor-not-allowed disabled:opacity-50"
    >
      <RefreshCw className={busy ? 'w-4 h-4 animate-spin' : 'w-4 h-4'} />
      <span>{installing ? '正在安装（预估需要 10 分钟）...' : '重新自检'}</span>
    </button>
  );
}

function MirrorNote() {
  return (
    <div className="flex items-start gap-3 rounded-xl border border-blue-500/30 bg-blue-500/10 p-4">
      <RefreshCw className="w-4 h-4 mt-0.5 flex-shrink-0 text-blue-400" />
      <div>
        <p className="text-sm font-medium text-blue-300">网络加速已开启</p>
        <p className="mt-1 text-xs text-gray-400">
          系统已自动配置 <span className="text-blue-400 font-medium">阿里镜像源 (npmmirror)</span>{' '}
          以确保在国内环境下的秒级安装体验。
        </p>
      </div>
    </div>
  );
}

function CompleteView() {
  return (
    <motion.div
      key="complete"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      className="flex flex-col items-center py-12 px-6"
    >
      <motion.div
        initial={{ scale: 0 }}
        animate={{ scale: 1 }}
        transition={{ type: 'spring', delay: 0.1 }}
        className="mb-5 flex items-center justify-center w-20 h-20 rounded-full bg-green-500/15"
      >
        <CheckCircle2 className="w-12 h-12 text-green-400" />
      </motion.div>
      <p className="text-xl font-semibold text-white">环境就绪！</p>
      <p className="mt-2 text-sm text-gray-400">基础环境与预置插件均已就绪</p>
    </motion.div>
  );
}

function SetupView({ wizard }) {
  const { phase, status, checking, installing, progress, logLines, logOpen, errorText, runFailed, failureRef } = wizard;
  if (phase === 'disclaimer') return <DisclaimerView onConfirm={wizard.confirmDisclaimer} />;
  if (checking) return <CheckingCard />;
  if (wizard.checkFailedView) {
    return (
      <motion.div
        key="check-failed"
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        exit={{ opacity: 0 }}
        className="p-6 space-y-4"
      >
        <ErrorPanel text={errorText} />
        <RecheckButton checking={checking} installing={installing} onClick={wizard.checkEnvironment} />
      </motion.div>
    );
  }
  if (phase === 'install' && status) {
    return (
      <motion.div
        key="install"
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        exit={{ opacity: 0 }}
        className="p-6 space-y-4"
      >
        <SetupRows status={status} progress={progress} runFailed={runFailed && !installing} />
        {!installing && <MirrorNote />}
        <SetupLogPanel lines={logLines} open={logOpen} running={installing} onToggle={wizard.toggleLog} />
        <div ref={failureRef} className="space-y-4 scroll-mb-6" data-setup-failure={errorText ? '' : undefined}>
          {errorText && <ErrorPanel text={errorText} />}
          {runFailed && !installing && !checking && <RunAgainButton onClick={wizard.retryInstallation} />}
          <RecheckButton checking={checking} installing={installing} onClick={wizard.checkEnvironment} />
        </div>
      </motion.div>
    );
  }
  if (phase === 'complete') return <CompleteView />;
  return null;
}

export default function Setup({ onComplete }) {
  const wizard = useSetupWizard(onComplete);
  const { version, dialogOpen, retryInstallation } = wizard;
  const view = <SetupView wizard={wizard} />;

  return (
    <MotionConfig reducedMotion="user">
      <div className="relative h-full overflow-hidden bg-[#0a0101]" data-page="setup">
        <div className="pointer-events-none absolute inset-0 bg-[radial-gradient(circle_at_center,#300a0a_0%,#000_100%)]" />
        {/* The glows are soft gradients, not blurred discs: painted once, they cost nothing at rest. */}
        <div
          className="glow-pulse pointer-events-none absolute -top-48 -right-48 h-[36rem] w-[36rem] rounded-full bg-[radial-gradient(circle,#e6302433_0%,#e6302414_40%,transparent_70%)]"
          data-testid="setup-glow"
        />
        <div
          className="pointer-events-none absolute -bottom-48 -left-48 h-[36rem] w-[36rem] rounded-full bg-[radial-gradient(circle,#c1241a26_0%,#c1241a0f_40%,transparent_70%)]"
          data-testid="setup-glow"
        />
        <div className="relative h-full overflow-y-auto overflow-x-hidden">
          <div className="mx-auto flex min-h-full max-w-lg flex-col items-center px-6 py-10">
            <motion.img
              src="/logo.png"
              alt="Quillmar Logo"
              initial={{ scale: 0 }}
              animate={{ scale: 1 }}
              transition={{ type: 'spring' }}
              className="w-20 h-20 object-contain"
            />
            <h1 className="mt-4 text-2xl font-bold text-white">小珀虫助手</h1>
            <p className="mt-1 text-sm text-gray-400">环境检测与安装向导</p>
            <motion.div
              layout
              className="glass mt-8 w-full overflow-hidden rounded-2xl border border-white/10 bg-black/40 backdrop-blur-xl"
            >
              <AnimatePresence mode="wait">{view}</AnimatePresence>
            </motion.div>
            <p className="mt-8 text-xs text-gray-400">{version ? `Quillmar Helper v${version}` : 'Quillmar Helper'}</p>
          </div>
        </div>
        <InstallFailureDialog open={dialogOpen} onClose={wizard.closeDialog} onRetry={retryInstallation} />
      </div>
    </MotionConfig>
  );
}
