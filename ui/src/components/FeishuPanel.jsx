import { CircleCheck, LoaderCircle, MessagesSquare, QrCode, Zap } from 'lucide-react';

function Notice({ notice }) {
  return (
    <div
      role="alert"
      data-feishu-notice
      className="mb-4 w-full rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-left"
    >
      <p className="text-sm font-medium text-red-700">{notice.title}</p>
      {notice.text && <p className="mt-1 whitespace-pre-wrap break-words text-xs text-red-700">{notice.text}</p>}
    </div>
  );
}

// The Feishu onboarding panel in the channels page's form: running (QR code or waiting), confirming
// (the checks after the tool's end), ready, or start with the notice of a session that did not
// configure Feishu. Its state lives in the page (useFeishuOnboarding).
export default function FeishuPanel({
  running,
  confirming,
  qrCode,
  configured,
  notice,
  onStart,
  onAbort,
  onReconfigure,
}) {
  if (running) {
    return (
      <div
        className="flex flex-col items-center rounded-2xl border border-blue-100 bg-blue-50 p-6 text-center"
        data-feishu-view="running"
      >
        <div className="mb-3 flex h-14 w-14 items-center justify-center rounded-full bg-blue-100 text-blue-600">
          <QrCode size={28} />
        </div>
        <h4 className="text-base font-semibold text-gray-900">{qrCode ? '请使用飞书APP扫码' : '正在初始化...'}</h4>
        <p className="mt-1 text-sm text-dark-500">
          {qrCode ? '扫码完成后预估需要 5 分钟完成配置，请耐心等待' : '请稍候'}
        </p>
        <div className="my-5">
          {qrCode ? (
            <div className="rounded-xl border border-gray-200 bg-white p-3">
              <img src={qrCode} alt="飞书扫码" width={220} height={220} className="h-[220px] w-[220px]" />
            </div>
          ) : (
            <LoaderCircle size={32} className="animate-spin text-blue-500" aria-label="加载中" />
          )}
        </div>
        <button
          type="button"
          onClick={onAbort}
          className="rounded-lg border border-red-300 px-5 py-2 text-sm font-medium text-red-600 transition-colors hover:bg-red-50"
        >
          中止配置
        </button>
      </div>
    );
  }

  if (confirming) {
    return (
      <div
        className="flex flex-col items-center rounded-2xl border border-blue-100 bg-blue-50 p-6 text-center"
        data-feishu-view="confirming"
      >
        <LoaderCircle size={32} className="mb-3 animate-spin text-blue-500" aria-label="加载中" />
        <h4 className="text-base font-semibold text-gray-900">正在确认飞书配置...</h4>
        <p className="mt-1 text-sm text-dark-500">请稍候</p>
      </div>
    );
  }

  if (configured) {
    return (
      <div
        className="flex flex-col items-center rounded-2xl border border-green-100 bg-green-50 p-6 text-center"
        data-feishu-view="ready"
      >
        {notice && <Notice notice={notice} />}
        <div className="mb-3 flex h-16 w-16 items-center justify-center rounded-full bg-green-100 text-green-600">
          <CircleCheck size={36} />
        </div>
        <h4 className="text-base font-semibold text-gray-900">飞书配置已就绪</h4>
        <p className="mt-1 text-sm text-dark-500">飞书渠道已成功配置, 您可以直接进行快速测试</p>
        <button
          type="button"
          onClick={onReconfigure}
          className="mt-5 flex w-full items-center justify-center gap-2 rounded-xl border border-green-200 bg-white py-3 text-sm font-medium text-green-700 transition-colors hover:bg-green-100"
        >
          <Zap size={16} />
          重新运行配置向导
        </button>
      </div>
    );
  }

  return (
    <div
      className="flex flex-col items-center rounded-2xl border border-blue-100 bg-blue-50 p-6 text-center"
      data-feishu-view="start"
    >
      {notice && <Notice notice={notice} />}
      <div className="mb-3 flex h-14 w-14 items-center justify-center rounded-full bg-blue-100 text-blue-600">
        <MessagesSquare size={28} />
      </div>
      <h4 className="text-base font-semibold text-gray-900">飞书配置向导</h4>
      <button
        type="button"
        onClick={onStart}
        className="mt-5 flex w-full items-center justify-center gap-2 rounded-xl bg-blue-600 py-3 text-sm font-medium text-white shadow-sm transition-all hover:scale-[1.02] hover:bg-blue-700"
      >
        <Zap size={16} />
        启动飞书自动配置
      </button>
    </div>
  );
}
