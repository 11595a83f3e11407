// Which view the root shows: the splash until the first environment check has ended, the
// first-run wizard while the environment is known not to be ready, else the main layout.
export function rootView(envChecked, envStatus) {
  if (envChecked == null) return 'splash';
  if (envStatus && envStatus.ready === false) return 'setup';
  return 'main';
}
