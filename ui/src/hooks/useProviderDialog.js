import { useState } from 'react';
import { saveProvider } from '../lib/aiActions.js';
import { DEFAULT_OLLAMA_URL, OLLAMA, buildSaveRequest, deriveDialog, initialDialogState } from '../lib/providers.js';

// The provider dialog's form and save. The mode (preset, custom, Ollama; adding or editing) follows from the form;
// choosing another entry clears the key and the error; a refused or failed save keeps the dialog with its text;
// a save that worked calls `onSave` and then `onClose`.
export function useProviderDialog({
  officialProviders,
  editingProvider,
  isFirstProvider,
  primaryModel,
  showToast,
  onRestartGateway,
  onSave,
  onClose,
}) {
  const editing = !!editingProvider;
  const [form, setForm] = useState(() => initialDialogState(editingProvider, officialProviders));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(null);
  const derived = deriveDialog(form, officialProviders, editingProvider);

  const set = (patch) => setForm((f) => ({ ...f, ...patch }));
  const clearError = () => setError(null);

  const selectEntry = (id) => {
    setError(null);
    setForm((f) => ({
      ...f,
      selectedProviderId: id,
      apiKeyInput: '',
      ...(id === OLLAMA ? { ollamaBaseUrl: DEFAULT_OLLAMA_URL, ollamaModelIds: [] } : {}),
    }));
  };

  const save = async () => {
    setError(null);
    const built = buildSaveRequest(form, officialProviders);
    if (built.error) {
      setError(built.error);
      return;
    }
    setSaving(true);
    try {
      const result = await saveProvider(built.request, {
        editing,
        isFirstProvider,
        primaryModel,
        editingName: editingProvider?.name ?? null,
        showToast,
        onRestartGateway,
      });
      if (result.ok) {
        onSave();
        onClose();
      } else {
        setError(result.error);
      }
    } finally {
      setSaving(false);
    }
  };

  const canSubmit = !!form.selectedProviderId && derived.canSave;
  return { editing, form, derived, saving, error, set, clearError, selectEntry, save, canSubmit };
}
