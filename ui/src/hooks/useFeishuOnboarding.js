import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../lib/api.js';
import { FEISHU_ENTRY_ID } from '../lib/channelForm.js';
import {
  FEISHU_NOT_DONE,
  FEISHU_UNCONFIRMED,
  confirmFeishuConfigured,
  extractFeishuLink,
  renderFeishuQr,
} from '../lib/feishuOnboarding.js';
import { errorText } from '../lib/errors.js';
import { useFeishuInstallEvents } from './useFeishuInstallEvents.js';

// The Feishu onboarding session as the channels page sees it: the running flag, the QR code of
// the last link in the tool's output, the checks after a successful end, the notice of a session
// that did not configure Feishu, the re-configuration confirmation, and what happens when the tool
// ends. The page hands in its status setter, its two reloads and its restart prompt.
export function useFeishuOnboarding({ setFeishuStatus, loadChannelEntries, refreshFeishuStatus, openRestartPrompt }) {
  const [feishuWizardRunning, setFeishuWizardRunning] = useState(false);
  const [feishuQrCode, setFeishuQrCode] = useState(null);
  const [feishuConfirming, setFeishuConfirming] = useState(false);
  const [feishuNotice, setFeishuNotice] = useState(null);
  const [showFeishuReconfirm, setShowFeishuReconfirm] = useState(false);
  const alive = useRef(true);
  // An end the user asked for by aborting is not reported as a failure.
  const aborted = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const handleLog = useCallback((piece) => {
    const link = extractFeishuLink(piece);
    if (!link) return;
    renderFeishuQr(link).then(
      (image) => setFeishuQrCode(image),
      () => {},
    );
  }, []);

  const confirmSuccess = useCallback(async () => {
    setFeishuNotice(null);
    setFeishuConfirming(true);
    loadChannelEntries();
    let status;
    try {
      status = await confirmFeishuConfigured({
        check: () => api.checkFeishuPlugin(),
        store: setFeishuStatus,
        alive: () => alive.current,
      });
    } catch (error) {
      console.error('检查飞书插件失败:', error);
      if (!alive.current) return;
      setFeishuConfirming(false);
      setFeishuNotice({ title: FEISHU_NOT_DONE, text: `检查飞书配置失败: ${errorText(error)}` });
      return;
    }
    if (!alive.current || status === null) return;
    setFeishuConfirming(false);
    if (status?.configured) openRestartPrompt('飞书配置已完成');
    else setFeishuNotice({ title: FEISHU_NOT_DONE, text: FEISHU_UNCONFIRMED });
    await loadChannelEntries();
  }, [setFeishuStatus, loadChannelEntries, openRestartPrompt]);

  // The end of a session the user aborted: no confirmation, only the status read again; a tool that
  // still configured Feishu gets its restart prompt.
  const settleAborted = useCallback(async () => {
    loadChannelEntries();
    const status = await refreshFeishuStatus();
    if (alive.current && status?.configured) openRestartPrompt('飞书配置已完成');
  }, [loadChannelEntries, refreshFeishuStatus, openRestartPrompt]);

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
