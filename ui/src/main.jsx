// First, so that React's scheduler finds it (see the module).
import './lib/immediate.js';
import React from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import './lib/logger.js';
import { applyMotionMode } from './lib/motion.js';
import App from './App.jsx';
import './index.css';

console.log(
  '%c🪲 小珀虫助手  启动',
  'background: linear-gradient(135deg, #667eea 0%, #764ba2 100%); color: white; font-size: 16px; padding: 8px 16px; border-radius: 4px; font-weight: bold;',
);
console.log('%c提示: 打开开发者工具 (Cmd+Option+I / Ctrl+Shift+I) 可以查看详细日志', 'color: #888; font-size: 12px;');

applyMotionMode();

const root = createRoot(document.getElementById('root'));
flushSync(() => {
  root.render(
    <React.StrictMode>
      <App />
    </React.StrictMode>,
  );
});
// Marks the first render as done (read by the end-to-end tests and the start-up benchmark).
document.documentElement.dataset.qhReady = 'true';
