import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../lib/api.js';
import {
  FEISHU_ENTRY_ID,
  buildSavePayload,
  channelDefinitions,
  loadChannelForm,
  missingRequiredFields,
} from '../lib/channelForm.js';
import { errorText } from '../lib/errors.js';
import { restartGateway } from '../lib/gateway.js';
import { useFeishuOnboarding } from './useFeishuOnboarding.js';

// The channels page reports its own failures to the console only, on purpose: its calls are the catalogue's unlogged
// ones and none of its lines reach the page log.
export const NO_FEISHU_STATUS = { installed: false, configured: false, version: null, plugin_name: null };
const EMPTY_FORM = loadChannelForm({});
const NO_MISSING = [];
// This page's lines go to the console, not the page log.
const CONSOLE = { info: (...args) => console.log(...args), error: (...args) => console.error(...args) };

// The prompt to restart the gateway after a change. A failed restart keeps the prompt open with its error text;
// only a restart that worked closes it.
export function useRestartPrompt() {
  const [open, setOpen] = useState(false);
  const [title, setTitle] = useState('');
  const [restarting, setRestarting] = useState(false);
  const [error, setError] = useState(null);

  const openPrompt = useCallback((text) => {
    setTitle(text);
    setError(null);
    setOpen(true);
  }, []);

  const restart = async () => {
    setRestarting(true);
    setError(null);
    if (await restartGateway(CONSOLE, setError)) setOpen(false);
    setRestarting(false);
  };

  return { open, title, restarting, error, openPrompt, close: () => setOpen(false), restart };
}

// The stored channel list and the Feishu plug-in's state; `entriesRef` holds the latest list for steps that
// run after an await.
function useChannelList() {
  const [entries, setEntries] = useState([]);
  const [loadError, setLoadError] = useState(null);
  const [feishuStatus, setFeishuStatus] = useState(NO_FEISHU_STATUS);
  const entriesRef = useRef([]);

  const loadChannelEntries = useCallback(async () => {
    try {
      const list = await api.getChannelsConfig();
      entriesRef.current = list;
      setEntries(list);
      setLoadError(null);
      return list;
    } catch (error) {
      console.error('获取渠道配置失败:', error);
      setLoadError(errorText(error));
      return [];
    }
  }, []);

  // Answers the status it stored.
  const refreshFeishuStatus = useCallback(async () => {
    let status;
    try {
      status = await api.checkFeishuPlugin();
    } catch (error) {
      console.error('检查飞书插件失败:', error);
      status = NO_FEISHU_STATUS;
    }
    setFeishuStatus(status);
    return status;
  }, []);

  return { entries, entriesRef, loadError, feishuStatus, setFeishuStatus, loadChannelEntries, refreshFeishuStatus };
}

// The selected channel's form: loaded from its unsaved edits when it has any, else from its stored settings;
// each edit is kept as that channel's draft.
function useChannelForm(entriesRef) {
  const [selectedId, setSelectedId] = useState(null);
  const [values, setValues] = useState({});
  const [missingKeys, setMissingKeys] = useState(NO_MISSING);
  const [revealed, setRevealed] = useState(() => new Set());
  const [result, setResult] = useState(null);
  // The stored settings the form was loaded from, so a save writes untouched settings back as they were;
  // and the unsaved edits of each channel while the page is open: id -> {values, origin}.
  const origin = useRef(EMPTY_FORM);
  const drafts = useRef(new Map());

  const select = useCallback(
    (id, list) => {
      setSelectedId(id);
      setResult(null);
      setMissingKeys(NO_MISSING);
      const draft = drafts.current.get(id);
      if (draft) {
        origin.current = draft.origin;
        setValues(draft.values);
        return;
      }
      const entry = (list ?? entriesRef.current).find((e) => e.id === id);
      const form = entry ? loadChannelForm(entry.config) : EMPTY_FORM;
      origin.current = form;
      setValues(form.values);
    },
    [entriesRef],
  );

  const selectFirstEnabled = useCallback(
    (list) => {
      const first = list.find((e) => e.enabled);
      if (first) select(first.id, list);
    },
    [select],
  );

  const setField = (key, value) => {
    const next = { ...values, [key]: value };
    setValues(next);
    if (selectedId) drafts.current.set(selectedId, { values: next, origin: origin.current });
  };

  const toggleReveal = (key) =>
    setRevealed((keys) => {
      const next = new Set(keys);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  return {
    selectedId,
    values,
    setValues,
    missingKeys,
    setMissingKeys,
    revealed,
    result,
    setResult,
    origin,
    drafts,
    select,
    selectFirstEnabled,
    setField,
    toggleReveal,
  };
}

// Save, test and clear for the selected channel, with one result box: a save is refused while a required field
// is empty; a save or clear that works asks to restart the gateway.
function useChannelActions(form, { entriesRef, loadChannelEntries, refreshFeishuStatus, openRestartPrompt }) {
  const { selectedId, values, origin, drafts, setValues, setMissingKeys, setResult } = form;
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [confirmingClear, setConfirmingClear] = useState(false);

  // Nothing is saved while a required field is empty: the form marks each one and the first gets the focus.
  const refuseIncomplete = (missing) => {
    setMissingKeys(missing.map((f) => f.key));
    setResult({
      action: 'save',
      success: false,
      message: `请填写必填项: ${missing.map((f) => f.label).join('、')}`,
      error: null,
    });
    document.getElementById(`field-${missing[0].key}`)?.focus();
  };

  const save = async () => {
    const id = selectedId;
    if (!id) return;
    const entry = entriesRef.current.find((e) => e.id === id);
    const missing = entry ? missingRequiredFields(channelDefinitions[entry.channel_type], values) : [];
    if (missing.length > 0) {
      refuseIncomplete(missing);
      return;
    }
    setMissingKeys(NO_MISSING);
    setResult(null);
    setSaving(true);
    try {
      if (!entry) return;
      await api.saveChannelConfig(buildSavePayload(entry, origin.current, values).channel);
      drafts.current.delete(id);
      await loadChannelEntries();
      openRestartPrompt('渠道配置已保存');
    } catch (error) {
      console.error('保存失败:', error);
      setResult({ action: 'save', success: false, message: '保存失败', error: errorText(error) });
    } finally {
      setSaving(false);
    }
  };

  const test = async () => {
    if (!selectedId) return;
    setTesting(true);
    setResult(null);
    try {
      const answer = await api.testChannel(selectedId);
      setResult({ action: 'test', success: answer.success, message: answer.message, error: answer.error });
    } catch (error) {
      setResult({ action: 'test', success: false, message: '测试失败', error: errorText(error) });
    } finally {
      setTesting(false);
    }
  };

  const clear = async () => {
    const id = selectedId;
    if (!id) return;
    const entry = entriesRef.current.find((e) => e.id === id);
    const displayName = entry ? (channelDefinitions[entry.channel_type]?.name ?? entry.channel_type) : id;
    setConfirmingClear(false);
    setClearing(true);
    try {
      await api.clearChannelConfig(id);
      drafts.current.delete(id);
      origin.current = EMPTY_FORM;
      setValues({});
      setMissingKeys(NO_MISSING);
      await loadChannelEntries();
      if (id === FEISHU_ENTRY_ID) await refreshFeishuStatus();
      setResult({ action: 'clear', success: true, message: `${displayName} 配置已清空`, error: null });
      openRestartPrompt('渠道配置已清空');
    } catch (error) {
      setResult({ action: 'clear', success: false, message: '清空失败', error: errorText(error) });
    } finally {
      setClearing(false);
    }
  };

  return { saving, testing, clearing, confirmingClear, setConfirmingClear, save, test, clear };
}

// The channels page's flow: the list loaded at mount (then the first enabled channel selected), a retry after a
// failed load, the selected channel's form, the Feishu onboarding and the restart prompt.
export function useChannels() {
  const [loading, setLoading] = useState(true);
  const [retrying, setRetrying] = useState(false);
  const list = useChannelList();
  const restart = useRestartPrompt();
  const { loadChannelEntries, refreshFeishuStatus, entriesRef, setFeishuStatus } = list;
  const fields = useChannelForm(entriesRef);
  const actions = useChannelActions(fields, {
    entriesRef,
    loadChannelEntries,
    refreshFeishuStatus,
    openRestartPrompt: restart.openPrompt,
  });
  const form = { ...fields, ...actions };
  const feishu = useFeishuOnboarding({
    setFeishuStatus,
    loadChannelEntries,
    refreshFeishuStatus,
    openRestartPrompt: restart.openPrompt,
  });
  const { selectFirstEnabled } = form;

  useEffect(() => {
    let active = true;
    (async () => {
      const loaded = await loadChannelEntries();
      await refreshFeishuStatus();
      if (!active) return;
      selectFirstEnabled(loaded);
      setLoading(false);
    })();
    return () => {
      active = false;
    };
  }, [loadChannelEntries, refreshFeishuStatus, selectFirstEnabled]);

  const retryLoad = async () => {
    setRetrying(true);
    const loaded = await loadChannelEntries();
    await refreshFeishuStatus();
    if (!entriesRef.current.some((e) => e.id === form.selectedId)) selectFirstEnabled(loaded);
    setRetrying(false);
  };

  return { loading, retrying, retryLoad, list, form, feishu, restart };
}
