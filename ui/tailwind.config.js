/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{js,jsx}'],
  // The own component classes are part of the sheet whether or not a page names them yet.
  safelist: [
    'titlebar-drag', 'titlebar-no-drag', 'scroll-container', 'status-dot', 'running', 'stopped', 'warning',
    'btn-primary', 'btn-secondary', 'input-base', 'animate-pulse', 'animate-spin',
  ],
  theme: {
    extend: {
      fontFamily: {
        sans: ['SF Pro Display', '-apple-system', 'BlinkMacSystemFont', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', 'sans-serif'],
        mono: ['SF Mono', 'JetBrains Mono', 'Fira Code', 'Menlo', 'monospace'],
      },
      colors: {
        wisp: {
          50: '#fef3f2',
          100: '#fee4e2',
          200: '#ffccc7',
          300: '#ffa8a0',
          400: '#ff7a6b',
          500: '#f94d3a',
          600: '#e63024',
          700: '#c1241a',
          800: '#a0221b',
          900: '#84221c',
          950: '#480d09',
        },
        brand: { 400: '#ff7a6b' },
        dark: {
          300: '#d1d5db',
          400: '#9ca3af',
          500: '#6b7280',
          600: '#4b5563',
          700: '#374151',
        },
      },
      boxShadow: {
        card: '0 4px 6px -1px rgba(0,0,0,.04), 0 2px 4px -1px rgba(0,0,0,.02)',
        'card-hover': '0 12px 24px -8px rgba(0,0,0,.08)',
      },
      keyframes: {
        pulse: { '0%, 100%': { opacity: '1' }, '50%': { opacity: '.6' } },
      },
    },
  },
  plugins: [],
};
