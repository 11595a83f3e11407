import { useEffect, useRef } from 'react';
import { subscribeEvent } from '../lib/api.js';

// Listens to the Feishu onboarding tool's output pieces and its end for as long as the component
// lives: subscribed once at mount, both subscriptions ended at unmount (also when a subscription
// is still being registered then). The latest handlers are called.
export function useFeishuInstallEvents(onLog, onExit) {
  const handlers = useRef({ onLog, onExit });
  useEffect(() => {
    handlers.current = { onLog, onExit };
  });

  useEffect(() => {
    let active = true;
    const unsubscribers = [];
    const listen = (event, pick) =>
      subscribeEvent(event, (e) => {
        if (active) pick()?.(e?.payload);
      }).then(
        (unsubscribe) => {
          if (active) unsubscribers.push(unsubscribe);
          else unsubscribe();
        },
        (error) => console.error(`订阅 ${event} 失败:`, error),
      );
    listen('feishu-install-log', () => handlers.current.onLog);
    listen('feishu-install-exit', () => handlers.current.onExit);
    return () => {
      active = false;
      unsubscribers.splice(0).forEach((unsubscribe) => unsubscribe());
    };
  }, []);
}
