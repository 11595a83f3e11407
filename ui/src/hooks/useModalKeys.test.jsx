import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import { useState } from 'react';
import { useModalKeys } from './useModalKeys.js';
import ChannelModal from '../components/ChannelModal.jsx';
import InstallFailureDialog from '../components/InstallFailureDialog.jsx';
import UninstallDialog from '../components/UninstallDialog.jsx';

MotionGlobalConfig.skipAnimations = true;

afterEach(cleanup);

function Dialog({ onClose, onSubmit, busy }) {
  const ref = useModalKeys(true, { onClose, onSubmit, busy });
  return (
    <div ref={ref} role="dialog">
      <input aria-label="名称" />
      <input aria-label="启用" type="checkbox" />
      <button type="button" onClick={onClose}>
        取消
      </button>
      <button type="button">保存</button>
    </div>
  );
}

function Host(props) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      {open && <Dialog onClose={() => setOpen(false)} {...props} />}
    </>
  );
}

const key = (k, extra = {}) => fireEvent.keyDown(document.activeElement, { key: k, ...extra });

function openDialog(props) {
  render(<Host {...props} />);
  const opener = screen.getByText('打开');
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

describe('modal keys', () => {
  it('move focus in on open, keep Tab and Shift+Tab inside, and give focus back on Esc', () => {
    const opener = openDialog();
    expect(document.activeElement).toBe(screen.getByLabelText('名称'));
    key('Tab', { shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText('保存'));
    key('Tab');
    expect(document.activeElement).toBe(screen.getByLabelText('名称'));
    screen.getByText('取消').focus();
    key('Tab');
    expect(document.activeElement).toBe(screen.getByText('取消')); // the browser moves it; not the last one
    key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('Esc and Enter do nothing while busy; Enter submits only from a text field', () => {
    const onSubmit = vi.fn();
    openDialog({ onSubmit, busy: true });
    key('Escape');
    key('Enter');
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(onSubmit).not.toHaveBeenCalled();
    cleanup();

    const submit = vi.fn();
    openDialog({ onSubmit: submit });
    key('Enter');
    expect(submit).toHaveBeenCalledTimes(1);
    screen.getByLabelText('启用').focus();
    key('Enter');
    screen.getByText('保存').focus();
    key('Enter');
    expect(submit).toHaveBeenCalledTimes(1);
  });

  it('read Tab, Esc and Enter by their code too, as WebKitGTK sends them under X', () => {
    const submit = vi.fn();
    const opener = openDialog({ onSubmit: submit });
    key('Unidentified', { code: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText('保存'));
    key('Unidentified', { code: 'Tab' });
    expect(document.activeElement).toBe(screen.getByLabelText('名称'));
    key('Unidentified', { code: 'Enter' });
    expect(submit).toHaveBeenCalledTimes(1);
    key('Unidentified', { code: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('an Enter that confirms an input-method candidate does not submit', () => {
    const submit = vi.fn();
    openDialog({ onSubmit: submit });
    key('Enter', { code: 'Enter', isComposing: true });
    key('Process', { code: 'Enter', keyCode: 229 });
    expect(submit).not.toHaveBeenCalled();
    key('Enter', { code: 'Enter' });
    expect(submit).toHaveBeenCalledTimes(1);
  });

  it('only the dialog on top answers', () => {
    const under = vi.fn();
    const top = vi.fn();
    function Two() {
      const a = useModalKeys(true, { onClose: under });
      const b = useModalKeys(true, { onClose: top });
      return (
        <>
          <div ref={a}>
            <button type="button">下层</button>
          </div>
          <div ref={b}>
            <button type="button">上层</button>
          </div>
        </>
      );
    }
    render(<Two />);
    expect(document.activeElement).toBe(screen.getByText('上层'));
    key('Escape');
    expect(top).toHaveBeenCalledTimes(1);
    expect(under).not.toHaveBeenCalled();
  });
});

// A button that is disabled while its action runs and opens a dialog when the action ends, as the
// channel form's save does; `dropFocus` is what WebKit does to a focused control once disabled.
function ActionHost({ dropFocus, disableOnClose = false }) {
  const [running, setRunning] = useState(false);
  const [open, setOpen] = useState(false);
  const [gone, setGone] = useState(false);
  const run = () => {
    setRunning(true);
    if (dropFocus) document.activeElement.blur();
  };
  return (
    <div>
      <input aria-label="字段" />
      {!gone && (
        <button type="button" onClick={run} disabled={running}>
          保存配置
        </button>
      )}
      <button
        type="button"
        onClick={() => {
          setRunning(false);
          setOpen(true);
        }}
      >
        完成
      </button>
      <button type="button" onClick={() => setRunning(false)}>
        启用
      </button>
      <button type="button" onClick={() => setGone(true)}>
        移除
      </button>
      <Modal
        open={open}
        onClose={() => {
          setOpen(false);
          if (disableOnClose) setRunning(true);
        }}
      />
    </div>
  );
}

// Mounted while closed, as the pages' modals are.
function Modal({ open, onClose }) {
  const ref = useModalKeys(open, { onClose });
  if (!open) return null;
  return (
    <div ref={ref} role="dialog" aria-modal="true">
      <button type="button" onClick={onClose}>
        稍后
      </button>
    </div>
  );
}

describe('focus after a dialog closes', () => {
  const click = (name) => fireEvent.click(screen.getByText(name));

  it('goes back to an opener that was disabled and dropped the focus before the dialog opened', () => {
    render(<ActionHost dropFocus />);
    const save = screen.getByText('保存配置');
    save.focus();
    click('保存配置');
    expect(document.activeElement).toBe(document.body);
    click('完成');
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    key('Escape');
    expect(document.activeElement).toBe(save);
  });

  it('waits for an opener disabled at close until it is enabled, unless the focus moved on', async () => {
    render(<ActionHost disableOnClose />);
    const save = screen.getByText('保存配置');
    save.focus();
    click('完成');
    key('Escape');
    expect(save.disabled).toBe(true);
    expect(document.activeElement).not.toBe(save);
    click('启用');
    await waitFor(() => expect(document.activeElement).toBe(save));

    click('完成');
    key('Escape');
    screen.getByLabelText('字段').focus();
    click('启用');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(document.activeElement).toBe(screen.getByLabelText('字段'));
  });

  it('goes on Esc to the first control of the nearest ancestor left when the opener went while open', () => {
    function GoneWhileOpen() {
      const [open, setOpen] = useState(false);
      const [gone, setGone] = useState(false);
      const ref = useModalKeys(open, { onClose: () => setOpen(false) });
      return (
        <div>
          <input aria-label="外面" />
          <section>
            <input aria-label="字段" />
            {!gone && (
              <div>
                <button type="button" onClick={() => setOpen(true)}>
                  打开
                </button>
              </div>
            )}
          </section>
          {open && (
            <div ref={ref} role="dialog" aria-modal="true">
              <button type="button" onClick={() => setGone(true)}>
                移除打开者
              </button>
            </div>
          )}
        </div>
      );
    }
    render(<GoneWhileOpen />);
    screen.getByText('打开').focus();
    click('打开');
    click('移除打开者');
    expect(screen.queryByText('打开')).toBeNull();
    key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText('字段'));
  });

  it('goes to the nearest control of the form when the opener is gone', async () => {
    render(<ActionHost disableOnClose />);
    screen.getByText('保存配置').focus();
    click('完成');
    key('Escape');
    click('移除');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('字段')));
  });
});

// Every shared dialog: Esc closes it (unless its action runs) and the cancel button stands left
// of (before) the primary one.
const dialogs = [
  {
    name: 'channel modal',
    render: (onClose, busy) => (
      <ChannelModal open onDismiss={onClose} locked={busy} icon={() => null} title="确定清空？" text="">
        <button type="button">取消</button>
        <button type="button">确定</button>
      </ChannelModal>
    ),
    cancel: '取消',
    primary: '确定',
  },
  {
    name: 'install failure',
    render: (onClose) => <InstallFailureDialog open onClose={onClose} onRetry={() => {}} />,
    cancel: '取消',
    primary: '重新运行安装',
  },
  {
    name: 'uninstall',
    render: (onClose, busy) => (
      <UninstallDialog
        open
        onDismiss={onClose}
        uninstalling={busy}
        fully={false}
        onFullyChange={() => {}}
        onConfirm={() => {}}
        onCancel={onClose}
      />
    ),
    cancel: '取消',
    primary: '确认卸载',
  },
];

describe.each(dialogs)('$name dialog', (d) => {
  it('takes focus, closes on Esc unless busy, and has cancel before the primary button', () => {
    const onClose = vi.fn();
    const { unmount } = render(d.render(onClose, false));
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    const cancel = screen.getByRole('button', { name: d.cancel });
    const primary = screen.getByRole('button', { name: d.primary });
    expect(cancel.compareDocumentPosition(primary) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();

    const busyClose = vi.fn();
    render(d.render(busyClose, true));
    key('Escape');
    expect(busyClose).toHaveBeenCalledTimes(d.name === 'install failure' ? 1 : 0);
  });
});
