import { useCallback, useEffect, useRef, useState } from 'react';
import { callCommand } from '../lib/shell.js';
import { FEISHU_ENTRY_ID } from '../lib/channelForm.js';
import { confirmFeishuConfigured, extractFeishuLink, renderFeishuQr } from '../lib/feishuOnboarding.js';
import { useFeishuInstallEvents } from './useFeishuInstallEvents.js';

// The Feishu onboarding session as the channels page sees it: the running flag, the QR code of
// the last link in the tool's output, the re-configuration confirmation, and what happens when the
// tool ends. The page hands in its status setter, its two reloads and its restart prompt.
export function useFeishuOnboarding({ setFeishuStatus, loadChannelEntries, refreshFeishuStatus, openRestartPrompt }) {
  const [feishuWizardRunning, setFeishuWizardRunning] = useState(false);
  const [feishuQrCode, setFeishuQrCode] = useState(null);
  const [showFeishuReconfirm, setShowFeishuReconfirm] = useState(false);
  const alive = useRef(true);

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

  const handleExit = useCallback(
    async (payload) => {
      setFeishuWizardRunning(false);
      setFeishuQrCode(null);
      if (payload !== '安装完成') {
        refreshFeishuStatus();
        loadChannelEntries();
        return;
      }
      setFeishuStatus((status) => ({ ...status, configured: true }));
      openRestartPrompt('飞书配置已完成');
      loadChannelEntries();
      try {
        await confirmFeishuConfigured({
          check: () => callCommand('check_feishu_plugin'),
          store: setFeishuStatus,
          alive: () => alive.current,
        });
      } catch (error) {
        console.error('检查飞书插件失败:', error);
        return;
      }
      if (alive.current) await loadChannelEntries();
    },
    [setFeishuStatus, loadChannelEntries, refreshFeishuStatus, openRestartPrompt],
  );

  useFeishuInstallEvents(handleLog, handleExit);

  const startFeishuWizard = useCallback(async () => {
    setFeishuQrCode(null);
    setFeishuWizardRunning(true);
    try {
      await callCommand('start_feishu_interactive_install');
    } catch {
      setFeishuWizardRunning(false);
    }
  }, []);

  const abortFeishuWizard = useCallback(async () => {
    try {
      await callCommand('stop_feishu_install');
    } catch (error) {
      console.error('中止飞书配置失败:', error);
    }
    setFeishuWizardRunning(false);
    setFeishuQrCode(null);
  }, []);

  const reconfigureFeishu = useCallback(async () => {
    setShowFeishuReconfirm(false);
    try {
      await callCommand('clear_channel_config', { channelId: FEISHU_ENTRY_ID });
    } catch (error) {
      console.error('删除飞书配置失败:', error);
      setFeishuWizardRunning(false);
      return;
    }
    await loadChannelEntries();
    await refreshFeishuStatus();
    await startFeishuWizard();
  }, [loadChannelEntries, refreshFeishuStatus, startFeishuWizard]);

  return {
    feishuWizardRunning,
    feishuQrCode,
    showFeishuReconfirm,
    setShowFeishuReconfirm,
    startFeishuWizard,
    abortFeishuWizard,
    reconfigureFeishu,
  };
}
