import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../lib/api.js';
import { FEISHU_NOT_DONE, FEISHU_UNCONFIRMED, confirmFeishuConfigured } from '../lib/feishuOnboarding.js';
import { errorText } from '../lib/errors.js';

// What follows the end of a Feishu onboarding session: after a successful end, the checks that the plug-in is
// configured (`feishuConfirming` while they run), then the restart prompt or the notice that it did not complete;
// after an end the user aborted, the status read again only, and the prompt if the tool still configured Feishu.
export function useFeishuEndChecks({
  setFeishuStatus,
  setFeishuNotice,
  loadChannelEntries,
  refreshFeishuStatus,
  openRestartPrompt,
}) {
  const [feishuConfirming, setFeishuConfirming] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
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
  }, [setFeishuStatus, setFeishuNotice, loadChannelEntries, openRestartPrompt]);

  const settleAborted = useCallback(async () => {
    loadChannelEntries();
    const status = await refreshFeishuStatus();
    if (alive.current && status?.configured) openRestartPrompt('飞书配置已完成');
  }, [loadChannelEntries, refreshFeishuStatus, openRestartPrompt]);

  return { feishuConfirming, confirmSuccess, settleAborted };
}
