// The AI page's back-end actions: save, switch, test and delete, with their log lines and toasts (the gateway
// restart is lib/gateway.js).

import { aiLogger } from './logger.js';
import { api } from './api.js';
import { errorText } from './errors.js';
import { afterSaveBranch, toastTexts } from './providers.js';

async function restartAndToast(onRestartGateway, showToast, okText, failedText) {
  const restarted = (await onRestartGateway()) === true;
  if (restarted) showToast(okText, 'success');
  else showToast(failedText, 'error');
}

// One save of the provider dialog and what follows it. Answers {ok: true} or {ok: false, error}.
export async function saveProvider(request, ctx) {
  const { editing, isFirstProvider, primaryModel, editingName, showToast, onRestartGateway } = ctx;
  try {
    await api.saveProvider(request);
  } catch (e) {
    aiLogger.error('保存 Provider 失败', e);
    return { ok: false, error: `保存失败: ${errorText(e)}` };
  }
  const verb = editing ? '更新' : '添加';
  const branch = afterSaveBranch({
    editing,
    isFirstProvider,
    primaryModel,
    editingName,
    modelCount: request.models.length,
  });
  if (branch === 'first') {
    const first = request.models[0];
    const modelId = `${request.providerName}/${first.id}`;
    let primarySet = false;
    try {
      await api.setPrimaryModel(modelId);
      primarySet = true;
    } catch (e) {
      aiLogger.error('自动设置主模型失败', e);
    }
    if (primarySet) {
      aiLogger.info(`✓ 已自动设置主模型: ${modelId}`);
      await restartAndToast(
        onRestartGateway,
        showToast,
        toastTexts.firstApplied(first.name),
        toastTexts.firstAppliedRestartFailed(first.name),
      );
    } else {
      showToast(toastTexts.saved(verb), 'success');
    }
  } else if (branch === 'restart') {
    await restartAndToast(onRestartGateway, showToast, toastTexts.restarted(verb), toastTexts.restartFailed(verb));
  } else {
    showToast(toastTexts.saved(verb), 'success');
  }
  aiLogger.info(`✓ Provider ${request.providerName} 已${editing ? '更新' : '保存'}`);
  return { ok: true };
}

// A card's "切换并应用". Answers whether the switch was stored.
export async function switchPrimaryModel(modelId, { showToast, onRestartGateway, reload }) {
  try {
    await api.setPrimaryModel(modelId);
  } catch (e) {
    aiLogger.error('设置主模型失败', e);
    showToast(`切换失败: ${errorText(e)}`, 'error');
    return false;
  }
  aiLogger.info(`主模型已设置为: ${modelId}`);
  await restartAndToast(onRestartGateway, showToast, toastTexts.switched, toastTexts.switchedRestartFailed);
  reload();
  return true;
}

export async function testConnection(showToast) {
  aiLogger.action('测试 AI 连接');
  try {
    const result = await api.testAIConnection();
    if (result.success) {
      aiLogger.info(`✅ AI 连接测试成功，延迟: ${result.latency_ms}ms`);
      showToast(result.latency_ms ? `连接成功 · ${result.latency_ms}ms` : '连接成功', 'success');
    } else {
      aiLogger.warn(`❌ AI 连接测试失败: ${result.error}`);
      showToast(result.error || '连接失败', 'error');
    }
  } catch (e) {
    aiLogger.error('AI 测试失败', e);
    showToast(errorText(e), 'error');
  }
}

// Deletes one provider; restarts the gateway first when it held the primary model.
// Answers {ok: true} or {ok: false, error}.
export async function deleteProvider(provider, onRestartGateway) {
  const heldPrimary = provider.models.some((m) => m.is_primary);
  try {
    await api.deleteProvider(provider.name);
  } catch (e) {
    aiLogger.error('删除 Provider 失败', e);
    return { ok: false, error: `删除失败: ${errorText(e)}` };
  }
  if (heldPrimary) await onRestartGateway();
  return { ok: true };
}
