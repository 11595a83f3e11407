// ESLint for the bridge script the window puts on its pages (src/desktop/bridge_script.js): a classic
// script, not a module. Run from the repository root (scripts/lint), since the script lies outside ui/.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['src/desktop/bridge_script.js'],
    languageOptions: {
      ecmaVersion: 2021,
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    rules: { 'no-unused-vars': ['error', { caughtErrors: 'none' }] },
  },
];
