import { useCallback, useRef, useState } from 'react';
import { api } from '../lib/api.js';
import { FEISHU_ENTRY_ID } from '../lib/channelForm.js';
import { FEISHU_NOT_DONE, extractFeishuLink, renderFeishuQr } from '../lib/feishuOnboarding.js';
import { errorText } from '../lib/errors.js';
import { useFeishuEndChecks } from './useFeishuEndChecks.js';
import { useFeishuInstallEvents } from './useFeishuInstallEvents.js';

// The Feishu onboarding session as the channels page sees it: the running flag, the QR code of
// the last link in the tool's output, the notice of a session that did not configure Feishu, the
// re-configuration confirmation, and the start, abort and end of the tool (the checks after its end
// are useFeishuEndChecks). The page hands in its status setter, its two reloads and its restart prompt.
export function useFeishuOnboarding({ setFeishuStatus, loadChannelEntries, refreshFeishuStatus, openRestartPrompt }) {
  const [feishuWizardRunning, setFeishuWizardRunning] = useState(false);
  const [feishuQrCode, setFeishuQrCode] = useState(null);
  const [feishuNotice, setFeishuNotice] = useState(null);
  const [showFeishuReconfirm, setShowFeishuReconfirm] = useState(false);
  // An end the user asked for by aborting is not reported as a failure.
  const aborted = useRef(false);
  const { feishuConfirming, confirmSuccess, settleAborted } = useFeishuEndChecks({
    setFeishuStatus,
    setFeishuNotice,
    loadChannelEntries,
    refreshFeishuStatus,
    openRestartPrompt,
  });

  const handleLog = useCallback((piece) => {
    const link = extractFeishuLink(piece);
    if (!link) return;
    renderFeishuQr(link).then(
      (image) => setFeishuQrCode(image),
      () => {},
    );
  }, []);

  const handleExit = useCallback(
    async (payload) => {
      setFeishuWizardRunning(false);
      setFeishuQrCode(null);
      if (aborted.current) {
        aborted.current = false;
        await settleAborted();
        return;
      }
      if (payload === '安装完成') {
        await confirmSuccess();
        return;
      }
      setFeishuNotice({ title: FEISHU_NOT_DONE, text: String(payload) });
      refreshFeishuStatus();
      loadChannelEntries();
    },
    [confirmSuccess, settleAborted, loadChannelEntries, refreshFeishuStatus],
  );

  useFeishuInstallEvents(handleLog, handleExit);

  const startFeishuWizard = useCallback(async () => {
    aborted.current = false;
    setFeishuNotice(null);
    setFeishuQrCode(null);
    setFeishuWizardRunning(true);
    try {
      await api.startFeishuInteractiveInstall();
    } catch (error) {
      setFeishuWizardRunning(false);
      setFeishuNotice({ title: '启动飞书配置失败', text: errorText(error) });
    }
  }, []);

  // The aborted state shows at once, whenever the back end answers.
  const abortFeishuWizard = useCallback(async () => {
    aborted.current = true;
    setFeishuWizardRunning(false);
    setFeishuQrCode(null);
    try {
      await api.stopFeishuInstall();
    } catch (error) {
      console.error('中止飞书配置失败:', error);
    }
  }, []);

  const reconfigureFeishu = useCallback(async () => {
    setShowFeishuReconfirm(false);
    setFeishuNotice(null);
    try {
      await api.clearChannelConfig(FEISHU_ENTRY_ID);
    } catch (error) {
      console.error('删除飞书配置失败:', error);
      setFeishuWizardRunning(false);
      setFeishuNotice({ title: '删除飞书配置失败', text: errorText(error) });
      return;
    }
    await loadChannelEntries();
    await refreshFeishuStatus();
    await startFeishuWizard();
  }, [loadChannelEntries, refreshFeishuStatus, startFeishuWizard]);

  return {
    feishuWizardRunning,
    feishuQrCode,
    feishuConfirming,
    feishuNotice,
    showFeishuReconfirm,
    setShowFeishuReconfirm,
    startFeishuWizard,
    abortFeishuWizard,
    reconfigureFeishu,
  };
}
