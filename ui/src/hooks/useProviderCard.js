import { useState } from 'react';
import { deleteProvider } from '../lib/aiActions.js';

function initialSelection(provider) {
  const primary = provider.models.find((m) => m.is_primary);
  return (primary ?? provider.models[0])?.full_id ?? null;
}

// One provider card's model choice and delete. The choice starts at the primary model (else the first); a choice
// whose model a reload removed counts as none. A delete that works closes the confirmation, reports the removal
// and asks for a reload; one that fails keeps the confirmation with its text.
export function useProviderCard(provider, { onSetPrimary, onRestartGateway, onDeleteSuccess, onRefresh }) {
  const [selectedModelId, setSelectedModelId] = useState(() => initialSelection(provider));
  const [switching, setSwitching] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleteError, setDeleteError] = useState(null);

  const selectedModel = provider.models.find((m) => m.full_id === selectedModelId) ?? null;

  const applySelected = async () => {
    if (!selectedModel) return;
    setSwitching(true);
    try {
      await onSetPrimary(selectedModel.full_id);
    } finally {
      setSwitching(false);
    }
  };

  const askDelete = () => {
    setDeleteError(null);
    setConfirmOpen(true);
  };

  const cancelDelete = () => {
    setConfirmOpen(false);
    setDeleteError(null);
  };

  const confirmDelete = async () => {
    setDeleting(true);
    setDeleteError(null);
    try {
      const result = await deleteProvider(provider, onRestartGateway);
      if (result.ok) {
        setConfirmOpen(false);
        onDeleteSuccess(provider.name);
        onRefresh();
      } else {
        setDeleteError(result.error);
      }
    } finally {
      setDeleting(false);
    }
  };

  return {
    selectedModel,
    selectedIsPrimary: !!selectedModel?.is_primary,
    select: setSelectedModelId,
    switching,
    deleting,
    confirmOpen,
    deleteError,
    applySelected,
    askDelete,
    cancelDelete,
    confirmDelete,
  };
}
