// A page part that could not be loaded: the heading, the back end's text and a retry.
export default function LoadErrorBox({ title = '加载配置失败', text, onRetry, retrying = false }) {
  return (
    <div role="alert" data-load-error className="rounded-2xl border border-red-200 bg-red-50 px-5 py-4 text-sm">
      <p className="font-medium text-red-700">{title}</p>
      {text && <p className="mt-1 whitespace-pre-wrap break-words text-red-700">{text}</p>}
      <button
        type="button"
        onClick={onRetry}
        disabled={retrying}
        className="mt-2 text-red-700 underline hover:text-red-800 disabled:cursor-not-allowed disabled:opacity-50"
      >
        重试
      </button>
    </div>
  );
}
