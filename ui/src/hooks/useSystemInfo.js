import { useEffect, useState } from 'react';
import { api, isInsideApp } from '../lib/api.js';

// The system information, fetched once at mount inside the desktop application.
export function useSystemInfo() {
  const [systemInfo, setSystemInfo] = useState(null);
  const [infoLoading, setInfoLoading] = useState(true);
  useEffect(() => {
    let alive = true;
    if (!isInsideApp()) {
      setInfoLoading(false);
      return undefined;
    }
    api
      .getSystemInfo()
      .then(
        (info) => alive && setSystemInfo(info),
        () => {},
      )
      .finally(() => alive && setInfoLoading(false));
    return () => {
      alive = false;
    };
  }, []);
  return { systemInfo, infoLoading };
}
