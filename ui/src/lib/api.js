// The command client, the pages' one way to the back end: `api` writes each call to the page log,
// `commands` calls without a page-log line; the shell's other page facilities pass through.

import { apiLogger, logStore } from './logger.js';
import { looksSecret } from './secrets.js';
import { callCommand } from './shell.js';

export {
  checkForUpdate,
  fetchAndInstallUpdate,
  getAppVersion,
  getNpmRegistryMirror,
  openLink,
  restartApp,
  subscribeEvent,
} from './shell.js';

export function isInsideApp() {
  return typeof window !== 'undefined' && !!window.__QH_IPC__;
}

// Secrets never reach the page log (and so never its export): argument values whose name holds
// secret, token, key or password in any case, or is `value` (an environment value), at any depth;
// and the whole answers of the commands that return stored settings.
const SECRET_ANSWERS = new Set(['get_config', 'get_env_value']);
const REDACTED = '***';

export function isSecretName(name) {
  return name === 'value' || looksSecret(name);
}

export function redactArgs(value) {
  if (Array.isArray(value)) return value.map(redactArgs);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(
    Object.entries(value).map(([k, v]) => [k, isSecretName(k) ? REDACTED : redactArgs(v)]),
  );
}

function loggedAnswer(name, answer) {
  return SECRET_ANSWERS.has(name) ? REDACTED : answer;
}

export async function invokeLogged(name, args) {
  if (!isInsideApp()) {
    throw new Error('当前页面不在桌面应用内运行，请通过应用启动');
  }
  apiLogger.apiCall(name, redactArgs(args));
  try {
    const answer = await callCommand(name, args);
    apiLogger.apiResponse(name, loggedAnswer(name, answer));
    return answer;
  } catch (failure) {
    apiLogger.apiError(name, failure);
    throw failure;
  }
}

// The status is polled every 3 s, by the root and by the advanced page: its call and answer reach the page log
// only when the service's state (running, pid, port) differs from the one last logged (or the log was cleared
// since), so a page at rest adds nothing. A failure is logged every time.
let loggedStatusState = null;
let loggedAtClear = -1;

function statusState(answer) {
  return JSON.stringify(answer && typeof answer === 'object' ? [answer.running, answer.pid, answer.port] : answer);
}

export async function pollServiceStatus() {
  const name = 'get_service_status';
  if (!isInsideApp()) {
    throw new Error('当前页面不在桌面应用内运行，请通过应用启动');
  }
  try {
    const answer = await callCommand(name);
    const state = statusState(answer);
    if (state !== loggedStatusState || loggedAtClear !== logStore.clears) {
      loggedStatusState = state;
      loggedAtClear = logStore.clears;
      apiLogger.apiCall(name, undefined);
      apiLogger.apiResponse(name, answer);
    }
    return answer;
  } catch (failure) {
    loggedStatusState = null;
    apiLogger.apiError(name, failure);
    throw failure;
  }
}

export const api = {
  getServiceStatus: pollServiceStatus,
  startService: () => invokeLogged('start_service'),
  stopService: () => invokeLogged('stop_service'),
  restartService: () => invokeLogged('restart_service'),
  getLogs: (lines) => invokeLogged('get_logs', { lines }),
  clearServiceLogs: () => invokeLogged('clear_service_logs'),
  getSystemInfo: () => invokeLogged('get_system_info'),
  checkQuillmarInstalled: () => invokeLogged('check_quillmar_installed'),
  getQuillmarVersion: () => invokeLogged('get_quillmar_version'),
  getConfig: () => invokeLogged('get_config'),
  saveConfig: (config) => invokeLogged('save_config', { config }),
  getEnvValue: (key) => invokeLogged('get_env_value', { key }),
  saveEnvValue: (key, value) => invokeLogged('save_env_value', { key, value }),
  getAIProviders: () => invokeLogged('get_ai_providers'),
  getOfficialProviders: () => invokeLogged('get_official_providers'),
  getAIConfig: () => invokeLogged('get_ai_config'),
  saveProvider: (providerName, baseUrl, apiKey, apiType, models) =>
    invokeLogged('save_provider', { providerName, baseUrl, apiKey, apiType, models }),
  deleteProvider: (providerName) => invokeLogged('delete_provider', { providerName }),
  setPrimaryModel: (modelId) => invokeLogged('set_primary_model', { modelId }),
  addAvailableModel: (modelId) => invokeLogged('add_available_model', { modelId }),
  removeAvailableModel: (modelId) => invokeLogged('remove_available_model', { modelId }),
  getChannelsConfig: () => invokeLogged('get_channels_config'),
  saveChannelConfig: (channel) => invokeLogged('save_channel_config', { channel }),
  runDoctor: () => invokeLogged('run_doctor'),
  testAIConnection: () => invokeLogged('test_ai_connection'),
  testChannel: (channelType) => invokeLogged('test_channel', { channelType }),
};

// Unlogged: these reach the page log only through what their callers log themselves.
export const commands = {
  checkEnvironment: () => callCommand('check_environment'),
  checkQuillmarUpdate: () => callCommand('check_quillmar_update'),
  updateQuillmar: () => callCommand('update_quillmar'),
  installAllComponents: (registry) => callCommand('install_all_components', { registry }),
  uninstallQuillmar: (fully) => callCommand('uninstall_quillmar', { fully }),
  getDashboardUrl: () => callCommand('get_dashboard_url'),
  getLogs: (lines) => callCommand('get_logs', { lines }),
  restartService: () => callCommand('restart_service'),
  getOfficialProviders: () => callCommand('get_official_providers'),
  getAIConfig: () => callCommand('get_ai_config'),
  saveProvider: (request) => callCommand('save_provider', request),
  deleteProvider: (providerName) => callCommand('delete_provider', { providerName }),
  setPrimaryModel: (modelId) => callCommand('set_primary_model', { modelId }),
  testAIConnection: () => callCommand('test_ai_connection'),
  getChannelsConfig: () => callCommand('get_channels_config'),
  saveChannelConfig: (payload) => callCommand('save_channel_config', payload),
  clearChannelConfig: (channelId) => callCommand('clear_channel_config', { channelId }),
  testChannel: (channelType) => callCommand('test_channel', { channelType }),
  checkFeishuPlugin: () => callCommand('check_feishu_plugin'),
  startFeishuInteractiveInstall: () => callCommand('start_feishu_interactive_install'),
  stopFeishuInstall: () => callCommand('stop_feishu_install'),
};
