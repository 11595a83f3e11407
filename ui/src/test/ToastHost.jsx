import AppToasts from '../components/AppToasts.jsx';
import { notify } from '../lib/notices.js';

// The window's toast host; `show(message, type, extra)` raises a toast in it as any page does.
export function ToastHost() {
  return <AppToasts />;
}

export const show = (message, type, extra = {}) => notify({ message, type, ...extra });
