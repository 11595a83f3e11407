import { CheckCircle, Folder, Monitor, Package, XCircle } from 'lucide-react';
import { useSystemInfo } from '../hooks/useSystemInfo.js';
import { systemRows } from '../lib/diagnostics.js';

function Row({ icon, label, children }) {
  return (
    <div className="flex items-center gap-3">
      <div className="flex h-8 w-8 flex-shrink-0 items-center justify-center rounded-lg bg-gray-200/70">{icon}</div>
      <div className="min-w-0 flex-1">
        <p className="text-xs text-gray-500">{label}</p>
        <div className="text-sm text-gray-900">{children}</div>
      </div>
    </div>
  );
}

export default function SystemInfoPanel() {
  const { systemInfo, infoLoading } = useSystemInfo();
  const rows = systemRows(systemInfo);

  return (
    <div className="rounded-2xl border border-gray-200 bg-gray-50 p-6" data-testid="system-info-panel">
      <h3 className="mb-4 font-semibold text-gray-900">系统信息</h3>
      {infoLoading ? (
        <div className="space-y-3">
          <div className="h-4 w-1/2 animate-pulse rounded bg-gray-200" />
          <div className="h-4 w-2/3 animate-pulse rounded bg-gray-200" />
          <div className="h-4 w-1/3 animate-pulse rounded bg-gray-200" />
        </div>
      ) : (
        <div className="space-y-4">
          <Row icon={<Monitor size={16} className="text-gray-500" />} label="操作系统">
            <span data-testid="sysinfo-os">
              {rows.os} <span className="text-gray-500">({rows.arch})</span>
            </span>
          </Row>
          <Row
            icon={
              rows.quillmarInstalled ? (
                <CheckCircle size={16} className="text-green-500" />
              ) : (
                <XCircle size={16} className="text-red-500" />
              )
            }
            label="Quillmar"
          >
            <span data-testid="sysinfo-quillmar">{rows.quillmar}</span>
          </Row>
          <Row icon={<Package size={16} className="text-green-500" />} label="Node.js">
            <span data-testid="sysinfo-node">{rows.node}</span>
          </Row>
          <Row icon={<Folder size={16} className="text-amber-500" />} label="配置目录">
            <p className="truncate font-mono" data-testid="sysinfo-config-dir">
              {rows.configDir}
            </p>
          </Row>
        </div>
      )}
    </div>
  );
}
