// The help page's addresses, fixed at build time.
import { DOCS_SITE } from './site.js';

export const HELP_LINKS = {
  docs: `${DOCS_SITE}/docs`,
  opensource: 'https://github.com/quillmar/quillmar-manager',
  bilibili: 'https://space.bilibili.com/quillmar',
  email: 'mailto:support@quillmar.dev',
};
