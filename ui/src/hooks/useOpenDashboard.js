import { useCallback, useState } from 'react';
import { callCommand, openLink } from '../lib/shell.js';

const DASHBOARD_FALLBACK = 'http://localhost:18789';

// Opens the gateway's web dashboard (with its token) in the system browser; when that fails,
// the address without the token in a new window, which the shell hands to the browser too.
export function useOpenDashboard() {
  const [opening, setOpening] = useState(false);

  const openDashboard = useCallback(async () => {
    setOpening(true);
    try {
      const url = await callCommand('get_dashboard_url');
      await openLink(url);
    } catch (error) {
      console.error('打开 Dashboard 失败:', error);
      window.open(DASHBOARD_FALLBACK, '_blank');
    } finally {
      setOpening(false);
    }
  }, []);

  return { openDashboard, opening };
}
