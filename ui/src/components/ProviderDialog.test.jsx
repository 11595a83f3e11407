import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import ProviderDialog from './ProviderDialog.jsx';
import { DOCS_SITE } from '../lib/site.js';
import { configured, installBridge, presets } from '../test/aiFixtures.js';
import { quietTests } from '../test/setup.js';

MotionGlobalConfig.skipAnimations = true;

quietTests();

function renderDialog(props = {}) {
  const handlers = {
    showToast: vi.fn(),
    onRestartGateway: vi.fn(() => Promise.resolve(true)),
    onSave: vi.fn(),
    onClose: vi.fn(),
  };
  render(
    <ProviderDialog
      officialProviders={presets}
      editingProvider={null}
      isFirstProvider={false}
      primaryModel={null}
      {...handlers}
      {...props}
    />,
  );
  return handlers;
}

const mainButton = (text) => screen.getByText(text, { selector: 'button' });
const backdrop = () => screen.getByRole('dialog').parentElement;

describe('ProviderDialog, adding', () => {
  it('lists the presets and the custom entry; a preset needs its key before it saves', async () => {
    const calls = installBridge({});
    const { showToast, onSave, onClose } = renderDialog();
    expect(screen.getByText('添加 AI 模型')).toBeTruthy();
    expect(screen.getByText('从左侧选择一个 Provider')).toBeTruthy();
    expect(screen.queryByText('添加', { selector: 'button' })).toBeNull();
    expect(screen.getByText('自定义模型').parentElement.textContent).toContain('通用兼容模式');
    expect(screen.getByText('Ollama (本地)').parentElement.textContent).toContain('0 个模型');

    fireEvent.click(screen.getByText('DeepSeek'));
    expect(await screen.findByText('2 个模型将全部安装')).toBeTruthy();
    expect(mainButton('添加').disabled).toBe(true);
    const key = screen.getByPlaceholderText('sk-...');
    fireEvent.change(key, { target: { value: 'sk-test-1' } });
    expect(key.type).toBe('password');
    fireEvent.click(screen.getByLabelText('显示 API Key'));
    expect(key.type).toBe('text');
    fireEvent.click(mainButton('添加'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(calls[0][0]).toBe('save_provider');
    expect(calls[0][1]).toMatchObject({ providerName: 'deepseek', apiKey: 'sk-test-1' });
    expect(showToast).toHaveBeenCalledWith('添加成功', 'success');
    expect(onSave).toHaveBeenCalledBefore(onClose);
  });

  it('a click on the backdrop while saving keeps the dialog; otherwise it closes', async () => {
    let finish;
    installBridge({
      save_provider: () =>
        new Promise((resolve) => {
          finish = resolve;
        }),
    });
    const { onClose } = renderDialog();
    fireEvent.click(screen.getByText('DeepSeek'));
    fireEvent.change(await screen.findByPlaceholderText('sk-...'), { target: { value: 'sk-typed' } });
    fireEvent.click(mainButton('添加'));
    await waitFor(() => expect(mainButton('添加').disabled).toBe(true));
    fireEvent.click(backdrop());
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByPlaceholderText('sk-...').value).toBe('sk-typed');
    await act(async () => finish('Provider deepseek 已保存'));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    fireEvent.click(backdrop());
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('from the keyboard: Enter in the key field saves, Esc waits for the save, then closes', async () => {
    let finish;
    const calls = installBridge({
      save_provider: () =>
        new Promise((resolve) => {
          finish = resolve;
        }),
    });
    const { onClose } = renderDialog();
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByText('DeepSeek'));
    const key = await screen.findByPlaceholderText('sk-...');
    fireEvent.keyDown(key, { key: 'Enter' });
    expect(calls).toHaveLength(0); // nothing to save yet
    fireEvent.change(key, { target: { value: 'sk-enter' } });
    // An Enter that confirms an input-method candidate, as WebKit and as a composing engine send it.
    fireEvent.keyDown(key, { key: 'Enter', code: 'Enter', isComposing: true });
    fireEvent.keyDown(key, { key: 'Process', code: 'Enter', keyCode: 229 });
    await act(async () => {});
    expect(calls).toHaveLength(0);
    fireEvent.keyDown(key, { key: 'Unidentified', code: 'Enter' });
    await waitFor(() => expect(calls).toHaveLength(1));
    fireEvent.keyDown(key, { key: 'Escape' });
    fireEvent.keyDown(key, { key: 'Enter' });
    expect(onClose).not.toHaveBeenCalled();
    expect(calls).toHaveLength(1);
    await act(async () => finish('Provider deepseek 已保存'));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('a failed save shows its error and keeps what was typed', async () => {
    installBridge({ save_provider: { fail: '读取配置文件失败: 权限不足' } });
    const { onSave, showToast } = renderDialog();
    fireEvent.click(screen.getByText('DeepSeek'));
    fireEvent.change(await screen.findByPlaceholderText('sk-...'), { target: { value: 'sk-kept' } });
    fireEvent.click(mainButton('添加'));
    expect(await screen.findByText('保存失败: 读取配置文件失败: 权限不足')).toBeTruthy();
    expect(screen.getByPlaceholderText('sk-...').value).toBe('sk-kept');
    expect(onSave).not.toHaveBeenCalled();
    expect(showToast).not.toHaveBeenCalled();
  });

  it('Ollama: Enter adds a trimmed model once; rows that collide after trimming refuse the save', async () => {
    const calls = installBridge({});
    renderDialog();
    fireEvent.click(screen.getByText('Ollama (本地)'));
    const entry = await screen.findByPlaceholderText('如 qwen2、mistral、phi...');
    fireEvent.change(entry, { target: { value: ' llama3 ' } });
    fireEvent.keyDown(entry, { key: 'Enter', isComposing: true });
    expect(screen.queryAllByPlaceholderText('请输入模型名称')).toHaveLength(0);
    fireEvent.keyDown(entry, { key: 'Enter' });
    fireEvent.change(entry, { target: { value: 'llama3' } });
    fireEvent.keyDown(entry, { key: 'Enter' });
    expect(screen.getAllByPlaceholderText('请输入模型名称').map((e) => e.value)).toEqual(['llama3']);
    expect(entry.value).toBe('llama3');
    fireEvent.click(mainButton('添加'));
    expect(await screen.findByText('模型列表中存在重复项，请检查后再保存')).toBeTruthy();
    expect(calls).toHaveLength(0);
    fireEvent.click(screen.getByLabelText('删除模型'));
    expect(screen.queryByText('模型列表中存在重复项，请检查后再保存')).toBeNull();
    fireEvent.click(mainButton('添加'));
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0][1].models.map((m) => m.id)).toEqual(['llama3']);
  });

  it('custom: Enter in the model field adds the model and never submits the dialog', async () => {
    const calls = installBridge({});
    const { onClose } = renderDialog();
    fireEvent.click(screen.getByText('自定义模型'));
    fireEvent.change(await screen.findByPlaceholderText('如: my-openai'), { target: { value: 'my-api' } });
    fireEvent.change(screen.getByPlaceholderText(/^https:/), { target: { value: 'https://api.example.com/v1' } });
    const entry = screen.getByPlaceholderText('如 gpt-4o');
    for (const id of ['model-a', 'model-b', 'model-c']) {
      fireEvent.change(entry, { target: { value: id } });
      fireEvent.keyDown(entry, { key: 'Enter', code: 'Enter' });
      await act(async () => {});
    }
    expect(calls).toHaveLength(0);
    expect(onClose).not.toHaveBeenCalled();
    expect(entry.value).toBe('');
    expect(['model-a', 'model-b', 'model-c'].map((id) => screen.getByLabelText(`移除 ${id}`))).toHaveLength(3);
    fireEvent.click(mainButton('添加'));
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0][0]).toBe('save_provider');
    expect(calls[0][1].models.map((m) => m.id)).toEqual(['model-a', 'model-b', 'model-c']);
  });

  it('with no presets offers only the custom entry', () => {
    renderDialog({ officialProviders: [] });
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['✕', '自定义模型通用兼容模式', '取消']);
  });
});

describe('ProviderDialog, editing', () => {
  it('a custom provider whose name holds a preset id is saved under its own name', async () => {
    const calls = installBridge({ 'shell:open': { ok: null } });
    const provider = configured('my-deepseek-proxy', ['deepseek-chat'], {
      has_api_key: true,
      base_url: 'https://proxy.example/v1',
    });
    const { showToast } = renderDialog({ editingProvider: provider, primaryModel: 'qwen/qwen-max' });
    expect(screen.getByText('编辑 Provider: my-deepseek-proxy')).toBeTruthy();
    expect(screen.queryByText('选择提供商')).toBeNull();
    expect(screen.getByText('https://proxy.example/v1')).toBeTruthy();
    expect(screen.getByText('sk-a...wxyz')).toBeTruthy();
    expect(screen.getByText('✓ 已配置')).toBeTruthy();
    fireEvent.click(screen.getByText('配置教程'));
    fireEvent.click(mainButton('更新'));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('更新成功', 'success'));
    expect(calls[0]).toEqual(['shell:open', { path: `${DOCS_SITE}/docs/llm-config#deepseek` }]);
    expect(calls[1][1]).toMatchObject({
      providerName: 'my-deepseek-proxy',
      baseUrl: 'https://proxy.example/v1',
      apiKey: null,
    });
    expect(calls.map(([n]) => n)).toEqual(['shell:open', 'save_provider']);
  });

  it('the preset of the same id needs a new key; holding the primary model, it restarts', async () => {
    installBridge({});
    const provider = configured('deepseek', ['deepseek-chat'], { has_api_key: true, primary: 'deepseek-chat' });
    const { showToast, onRestartGateway } = renderDialog({
      editingProvider: provider,
      primaryModel: 'deepseek/deepseek-chat',
    });
    expect(mainButton('更新').disabled).toBe(true);
    fireEvent.change(screen.getByDisplayValue(''), { target: { value: 'sk-new' } });
    fireEvent.click(mainButton('更新'));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('更新成功，服务已重启以应用新配置', 'success'));
    expect(onRestartGateway).toHaveBeenCalledTimes(1);
  });

  it('"ollama" is edited in its own panel with its address and models', () => {
    renderDialog({ editingProvider: configured('ollama', ['qwen2'], { base_url: 'http://gpu:11434' }) });
    expect(screen.getByText('修改服务地址和模型列表')).toBeTruthy();
    expect(screen.getByDisplayValue('http://gpu:11434')).toBeTruthy();
    expect(screen.getByDisplayValue('qwen2')).toBeTruthy();
    expect(screen.getByPlaceholderText('如 qwen2、mistral...')).toBeTruthy();
  });
});
