import { useCallback, useEffect, useState } from 'react';
import { api } from '../lib/api.js';
import { switchPrimaryModel, testConnection } from '../lib/aiActions.js';
import { restartGateway } from '../lib/gateway.js';
import { aiLogger } from '../lib/logger.js';
import { errorText } from '../lib/errors.js';
import { notify } from '../lib/notices.js';

// The AI page's flow: presets and overview loaded together at mount (and again after each change), the
// connection test, the primary model switch, one card open at a time, and the add/edit dialog.
// The page's toasts go to the window's host, one at a time from this page.
const showToast = (message, type) => notify({ message, type, slot: 'ai' });

export function useAIPage() {
  const [loading, setLoading] = useState(true);
  const [officialProviders, setOfficialProviders] = useState([]);
  const [aiConfig, setAiConfig] = useState(null);
  const [loadError, setLoadError] = useState(null);
  const [testing, setTesting] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editingProvider, setEditingProvider] = useState(null);
  const [expandedProvider, setExpandedProvider] = useState(null);

  const reload = useCallback(async () => {
    aiLogger.info('AIConfig 组件加载数据...');
    setLoadError(null);
    try {
      const [presets, overview] = await Promise.all([api.getOfficialProviders(), api.getAIConfig()]);
      setOfficialProviders(presets);
      setAiConfig(overview);
      aiLogger.info(`加载完成: ${presets.length} 个官方 Provider, ${overview.configured_providers.length} 个已配置`);
    } catch (e) {
      aiLogger.error('加载 AI 配置失败', e);
      setLoadError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    reload();
  }, [reload]);

  const runTest = async () => {
    setTesting(true);
    try {
      await testConnection(showToast);
    } finally {
      setTesting(false);
    }
  };

  const setPrimary = (modelId) => switchPrimaryModel(modelId, { showToast, onRestartGateway: restartGateway, reload });

  const removeProvider = (name) => {
    setAiConfig((c) => c && { ...c, configured_providers: c.configured_providers.filter((p) => p.name !== name) });
    setExpandedProvider((open) => (open === name ? null : open));
  };

  const toggleProvider = (name) => setExpandedProvider((open) => (open === name ? null : name));

  const openDialog = (provider) => {
    setEditingProvider(provider);
    setDialogOpen(true);
  };

  const closeDialog = () => {
    setDialogOpen(false);
    setEditingProvider(null);
  };

  return {
    loading,
    officialProviders,
    aiConfig,
    providers: aiConfig?.configured_providers ?? [],
    primaryModel: aiConfig?.primary_model ?? null,
    loadError,
    testing,
    showToast,
    dialogOpen,
    editingProvider,
    expandedProvider,
    reload,
    runTest,
    setPrimary,
    removeProvider,
    toggleProvider,
    openDialog,
    closeDialog,
  };
}
