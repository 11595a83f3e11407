// The page client, the pages' one way to the back end: `api`, built from one catalogue of the program's
// commands, and the shell's page facilities. Both reach the internal bridge object that the shell puts on every
// page of the program's own origin before any page script runs.

import { apiLogger, logStore } from './logger.js';
import { looksSecret } from './secrets.js';

const OUTSIDE_APP = '当前页面不在桌面应用内运行，请通过应用启动';

function bridge() {
  return typeof window !== 'undefined' ? window.__QH_IPC__ : undefined;
}

export function isInsideApp() {
  return !!bridge();
}

// Calls a command or page facility without a page-log line; resolves with its JSON answer, rejects with its
// error text (outside the application, with the text that says so).
export function callCommand(name, args) {
  const b = bridge();
  return b ? b.invoke(name, args ?? {}) : Promise.reject(OUTSIDE_APP);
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
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, isSecretName(k) ? REDACTED : redactArgs(v)]));
}

function loggedAnswer(name, answer) {
  return SECRET_ANSWERS.has(name) ? REDACTED : answer;
}

// Calls a command and writes the call, its answer or its failure to the page log.
export async function invokeLogged(name, args) {
  if (!isInsideApp()) {
    throw new Error(OUTSIDE_APP);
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

// The status is polled every 3 s by the one shared status poll: its call and answer reach the page log only when
// the service's state (running, pid, port) differs from the one last logged (or the log was cleared since), so a
// page at rest adds nothing. A failure is logged every time.
let loggedStatusState = null;
let loggedAtClear = -1;

function statusState(answer) {
  return JSON.stringify(answer && typeof answer === 'object' ? [answer.running, answer.pid, answer.port] : answer);
}

async function invokeLoggedOnChange(name, args) {
  if (!isInsideApp()) {
    throw new Error(OUTSIDE_APP);
  }
  try {
    const answer = await callCommand(name, args);
    const state = statusState(answer);
    if (state !== loggedStatusState || loggedAtClear !== logStore.clears) {
      loggedStatusState = state;
      loggedAtClear = logStore.clears;
      apiLogger.apiCall(name, args);
      apiLogger.apiResponse(name, answer);
    }
    return answer;
  } catch (failure) {
    loggedStatusState = null;
    apiLogger.apiError(name, failure);
    throw failure;
  }
}

// A record's method takes the one object that holds its argument keys and sends it as it is, so a field the
// row does not name still reaches the back end.
const RECORD = 'record';

// Each command once: the method of `api`, the command, its argument keys (the method's parameters, in order, or
// the keys of its one RECORD argument) and how a call reaches the page log: `invokeLogged` always,
// `invokeLoggedOnChange` when the status changed, `callCommand` never (its callers log what they need themselves).
// The names and keys are checked against the back end's command table (ui/src/test/commandTable.json).
export const CATALOGUE = {
  getServiceStatus: ['get_service_status', [], invokeLoggedOnChange],
  startService: ['start_service', [], invokeLogged],
  stopService: ['stop_service', [], invokeLogged],
  restartService: ['restart_service', [], invokeLogged],
  getLogs: ['get_logs', ['lines'], callCommand],
  clearServiceLogs: ['clear_service_logs', [], invokeLogged],
  getSystemInfo: ['get_system_info', [], invokeLogged],
  runDoctor: ['run_doctor', [], invokeLogged],
  checkEnvironment: ['check_environment', [], callCommand],
  checkQuillmarInstalled: ['check_quillmar_installed', [], invokeLogged],
  getQuillmarVersion: ['get_quillmar_version', [], invokeLogged],
  checkQuillmarUpdate: ['check_quillmar_update', [], callCommand],
  updateQuillmar: ['update_quillmar', [], callCommand],
  installAllComponents: ['install_all_components', ['registry'], callCommand],
  uninstallQuillmar: ['uninstall_quillmar', ['fully'], callCommand],
  getDashboardUrl: ['get_dashboard_url', [], callCommand],
  getConfig: ['get_config', [], invokeLogged],
  saveConfig: ['save_config', ['config'], invokeLogged],
  getEnvValue: ['get_env_value', ['key'], invokeLogged],
  saveEnvValue: ['save_env_value', ['key', 'value'], invokeLogged],
  getAIProviders: ['get_ai_providers', [], invokeLogged],
  getOfficialProviders: ['get_official_providers', [], callCommand],
  getAIConfig: ['get_ai_config', [], callCommand],
  saveProvider: ['save_provider', ['providerName', 'baseUrl', 'apiKey', 'apiType', 'models'], callCommand, RECORD],
  deleteProvider: ['delete_provider', ['providerName'], callCommand],
  setPrimaryModel: ['set_primary_model', ['modelId'], callCommand],
  addAvailableModel: ['add_available_model', ['modelId'], invokeLogged],
  removeAvailableModel: ['remove_available_model', ['modelId'], invokeLogged],
  testAIConnection: ['test_ai_connection', [], callCommand],
  getChannelsConfig: ['get_channels_config', [], callCommand],
  saveChannelConfig: ['save_channel_config', ['channel'], callCommand],
  clearChannelConfig: ['clear_channel_config', ['channelId'], callCommand],
  testChannel: ['test_channel', ['channelType'], callCommand],
  checkFeishuPlugin: ['check_feishu_plugin', [], callCommand],
  startFeishuInteractiveInstall: ['start_feishu_interactive_install', [], callCommand],
  stopFeishuInstall: ['stop_feishu_install', [], callCommand],
};

// A call without argument keys passes no argument object (its log entry shows an absent value).
function argumentObject(keys, values) {
  return keys.length === 0 ? undefined : Object.fromEntries(keys.map((key, i) => [key, values[i]]));
}

export const api = Object.fromEntries(
  Object.entries(CATALOGUE).map(([method, [command, keys, send, shape]]) => [
    method,
    shape === RECORD ? (record) => send(command, record) : (...values) => send(command, argumentObject(keys, values)),
  ]),
);

// The shell's page facilities, unlogged.

// Resolves with an unsubscribe function once the handler is registered.
export function subscribeEvent(event, handler) {
  const b = bridge();
  return b ? b.listen(event, handler) : Promise.reject(OUTSIDE_APP);
}

// The npm registry mirror the program was built with; null outside the desktop application.
export function getNpmRegistryMirror() {
  const b = bridge();
  return (b && b.settings && b.settings.npmRegistryMirror) || null;
}

export function getAppVersion() {
  return callCommand('app:version');
}

class Update {
  constructor(info) {
    this.version = info.version;
    this.currentVersion = info.currentVersion;
    this.date = info.date ?? null;
    this.body = info.body ?? null;
  }

  // onEvent receives {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}}
  // and {event: "Finished"}, in that order.
  async fetchAndInstallUpdate(onEvent) {
    const channel = `updater-progress-${Math.random().toString(36).slice(2)}`;
    const unlisten = onEvent ? await subscribeEvent(channel, (e) => onEvent(e.payload)) : null;
    try {
      return await callCommand('updater:download_and_install', { version: this.version, progressEvent: channel });
    } finally {
      if (unlisten) unlisten();
    }
  }
}

// Resolves with an update handle, null when there is none, or {installedVersion} when a newer version was
// installed since the program started and takes effect after a restart.
export async function checkForUpdate() {
  const info = await callCommand('updater:check');
  if (!info) return null;
  return info.installedVersion ? { installedVersion: info.installedVersion } : new Update(info);
}

export function restartApp() {
  return callCommand('process:restart');
}

export function openLink(url) {
  return callCommand('shell:open', { path: String(url) });
}
