// Addresses fixed at build time.

// The product's documentation site; tutorial paths are appended to it.
export const DOCS_SITE = import.meta.env.VITE_QH_DOCS_SITE || 'https://helper.quillmar.com';
