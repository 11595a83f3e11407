import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The shell embeds dist/ and index.html names its script and style sheet by fixed paths,
// so the bundle is one script and one style sheet with fixed names.
export default defineConfig({
  plugins: [react()],
  base: '/',
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2021',
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-DpP8qUcN.js',
        assetFileNames: (info) =>
          (info.names ?? [info.name]).some((n) => n && n.endsWith('.css'))
            ? 'assets/index-UVFuonHw.css'
            : 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    restoreMocks: true,
  },
});
