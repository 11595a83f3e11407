import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import AppToasts from '../components/AppToasts.jsx';
import { maskLinkSecrets, notify } from './notices.js';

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

  it('with a docked host: the link toast lies in the flow, the other toasts float over the page', async () => {
    render(
      <div>
        <AppToasts className="absolute inset-x-0 top-3" dock />
        <p>页面</p>
      </div>,
    );
    act(() => {
      window.dispatchEvent(new CustomEvent('quillmar-link-failed', { detail: { url: 'https://docs.example.com/y' } }));
      notify({ type: 'success', message: '连接成功', slot: 'ai' });
    });
    const dock = screen.getByTestId('toast-dock');
    const floating = screen.getByTestId('toast-host');
    expect(dock.textContent).toContain('无法打开链接 https://docs.example.com/y');
    expect(dock.textContent).not.toContain('连接成功');
    expect(floating.textContent).toBe('连接成功');
    // In the flow before the page's content, so the content starts below it.
    expect(dock.compareDocumentPosition(screen.getByText('页面')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    act(() => screen.getByText(/无法打开链接/).click());
    await waitFor(() => expect(dock.textContent).toBe(''));
    expect(floating.textContent).toBe('连接成功');
  });
});
