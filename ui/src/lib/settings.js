// Texts of the settings page.

// The line under "检查更新" for a check result; null when there is none.
export function updateCheckLine(result) {
  if (!result) return null;
  if (result.error) return `检查更新失败: ${result.error}`;
  if (result.installed_version) return `新版本 ${result.installed_version} 已安装，重新启动后生效`;
  if (result.update_available) {
    return `发现新版本 ${result.latest_version}，顶部已显示更新横幅，点击「立即更新」即可自动下载安装`;
  }
  return `当前版本 ${result.current_version}，已是最新`;
}
