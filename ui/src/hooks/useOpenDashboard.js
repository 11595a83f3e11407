import { useCallback, useState } from 'react';
import { notifyLinkFailure } from '../lib/notices.js';
import { api, openLink } from '../lib/api.js';

const DASHBOARD_FALLBACK = 'http://localhost:18789';

// Opens the gateway's web dashboard (with its token) in the system browser. Without its address
// the token-free address is tried; an address the system cannot open is shown in a toast.
export function useOpenDashboard() {
  const [opening, setOpening] = useState(false);

  const openDashboard = useCallback(async () => {
    setOpening(true);
    let url = DASHBOARD_FALLBACK;
    try {
      url = await api.getDashboardUrl();
    } catch (error) {
      console.error('打开 Dashboard 失败:', error);
    }
    try {
      await openLink(url);
    } catch (error) {
      notifyLinkFailure(url, error);
    } finally {
      setOpening(false);
    }
  }, []);

  return { openDashboard, opening };
}
