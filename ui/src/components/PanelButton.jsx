import clsx from 'clsx';

const TONES = {
  plain: 'hover:bg-gray-200',
  danger: 'hover:bg-red-100 hover:text-red-500',
};

// A small icon button in a log panel's header bar.
export default function PanelButton({ title, tone = 'plain', onClick, children }) {
  return (
    <button type="button" className={clsx('rounded p-1.5 text-gray-500', TONES[tone])} title={title} onClick={onClick}>
      {children}
    </button>
  );
}
