#!/bin/sh
# Installs the local npm registry of the installer's end-to-end tests (versions from package-lock.json).
set -eu
cd "$(dirname "$0")"
if [ -x node_modules/.bin/verdaccio ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
