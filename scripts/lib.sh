# Shared steps of scripts/run and scripts/test (sourced).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The pages' packages, installed once per run.
page_packages() {
  if [[ -f "$ROOT/ui/package.json" && -z "${QH_PAGE_PACKAGES:-}" ]]; then
    echo "== pages: npm ci"
    (cd "$ROOT/ui" && npm ci --no-audit --no-fund --loglevel=error)
    QH_PAGE_PACKAGES=1
  fi
}

build_pages() {
  if [[ -f "$ROOT/ui/package.json" ]]; then
    page_packages
    echo "== pages: npm run build"
    (cd "$ROOT/ui" && npm run build)
  fi
}

package_resources() {
  if [[ -x "$ROOT/scripts/package-resources" ]]; then
    echo "== resources"
    "$ROOT/scripts/package-resources"
  fi
}

# Configures and builds the preset: every target, or only the targets named after it.
build_native() {
  local preset="$1"
  shift
  local targets=()
  (($#)) && targets=(--target "$@")
  echo "== native build ($preset${1:+: $*})"
  cmake --preset "$preset" -S "$ROOT" >/dev/null
  cmake --build --preset "$preset" "${targets[@]+"${targets[@]}"}"
}
