// Rules of the diagnostics and system information panels.

const OS_NAMES = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };

export function getOsDisplayName(os) {
  return Object.prototype.hasOwnProperty.call(OS_NAMES, os) ? OS_NAMES[os] : os;
}

// The one result shown when the doctor run itself fails.
export function diagnosticsFailure(error) {
  return { name: '诊断执行', passed: false, message: String(error), suggestion: '请检查 Quillmar 是否正确安装' };
}

export function summarise(results) {
  const passed = results.filter((r) => r.passed).length;
  return { total: results.length, passed, failed: results.length - passed };
}

// The texts of the system information rows; `info` is null without an answer.
export function systemRows(info) {
  const osText = info ? `${getOsDisplayName(info.os)} ${info.os_version}` : '--';
  const installed = !!info?.quillmar_installed;
  let quillmar = '未安装';
  if (installed) quillmar = info.quillmar_version ? info.quillmar_version : '已安装';
  return {
    os: osText,
    arch: info?.arch ?? '',
    quillmarInstalled: installed,
    quillmar,
    node: info?.node_version ? info.node_version : '--',
    configDir: info?.config_dir ? info.config_dir : '--',
  };
}
