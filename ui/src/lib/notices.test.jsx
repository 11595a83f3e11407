import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import AppToasts from '../components/AppToasts.jsx';
import { maskLinkSecrets } from './notices.js';

MotionGlobalConfig.skipAnimations = true;

afterEach(cleanup);

describe('maskLinkSecrets', () => {
  it('hides the values whose names look secret, and only those', () => {
    const token = 'f'.repeat(48);
    const cases = [
      [`http://localhost:18789?token=${token}`, 'http://localhost:18789?token=***'],
      [`http://h/?a=1&botToken=${token}&b=2`, 'http://h/?a=1&botToken=***&b=2'],
      ['https://h/p?appSecret=s&API_KEY=k&password=p#x', 'https://h/p?appSecret=***&API_KEY=***&password=***#x'],
      [`https://h/#access_token=${token}`, 'https://h/#access_token=***'],
      ['https://h/token/key?next=token', 'https://h/token/key?next=token'],
      ['mailto:a@b.c?subject=hi', 'mailto:a@b.c?subject=hi'],
    ];
    for (const [url, shown] of cases) expect(maskLinkSecrets(url)).toBe(shown);
  });
});

describe('links the shell could not open', () => {
  it('show a toast with the masked address and a copy button', () => {
    render(<AppToasts />);
    act(() => {
      window.dispatchEvent(
        new CustomEvent('quillmar-link-failed', {
          detail: { url: 'https://docs.example.com/x?token=abc', error: '无法打开链接: 没有可用的程序' },
        }),
      );
    });
    const toast = screen.getByRole('status');
    expect(toast.textContent).toContain('无法打开链接 https://docs.example.com/x?token=***');
    expect(toast.textContent).toContain('没有可用的程序');
    expect(toast.textContent).not.toContain('abc');
    expect(screen.getByRole('button', { name: '复制链接' })).toBeTruthy();
  });
});
