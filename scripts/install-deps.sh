#!/usr/bin/env bash
# Installs the Debian packages and the page's npm packages that the build, the application and the
# tests need. Safe to rerun: dpkg is asked only when the package list or dpkg's database changed,
# apt-get runs only when a package is missing, npm ci only when the lock file changed since the last
# install.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev libtbb-dev libbrotli-dev brotli
  libboost1.81-dev libgtk-3-dev libwebkit2gtk-4.1-dev libcairo2-dev uuid-dev libeigen3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool chromium fonts-dejavu-core imagemagick nodejs npm
  clang-16 libclang-rt-16-dev
)

# A rerun with nothing changed asks dpkg nothing: the stamp holds the package list and the time dpkg
# last changed its database, so a new list, an install or a removal (a package gone) checks again.
stamp_dir=${SELVANE_BUILD_DIR:-build}
deps_stamp="$stamp_dir/.deps-stamp"
deps_state() {
  printf '%s|%s|%s' "${packages[*]}" "$(stat -c %Y /var/lib/dpkg/status 2>/dev/null || echo none)" \
    "$( (command -v node npm || true) | tr '\n' ' ')"
}
if [[ ! -f $deps_stamp || $(<"$deps_stamp") != "$(deps_state)" ]]; then
  # One dpkg query for the whole list; a package it does not know is missing.
  declare -A installed=()
  while read -r name status; do
    [[ $status == "install ok installed" ]] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
  missing=()
  for p in "${packages[@]}"; do
    # nodejs/npm may come from elsewhere than Debian (a newer Node on the machine): accept the tools.
    if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
    if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
    [[ -n ${installed[$p]:-} ]] || missing+=("$p")
  done

  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  # Written once everything is present, with dpkg's time after the install.
  mkdir -p "$stamp_dir"
  deps_state >"$deps_stamp"
fi

if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.selvane-lock-stamp
  if [[ ! -f $stamp ]] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    cp ui/package-lock.json "$stamp"
  fi
fi
