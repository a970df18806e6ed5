#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing:
# the build and unit tests; clang 14 with libFuzzer's runtime for
# tools/fuzz.sh; LibreOffice Calc with its dBASE driver for the spreadsheet
# test (without recommended packages, which it does not need).
set -euo pipefail
missing() {
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}
need=($(missing cmake g++ make libgtest-dev libncurses-dev python3 python3-dbfread tmux \
  clang-14 libclang-rt-14-dev))
need_lean=($(missing libreoffice-calc-nogui libreoffice-base-drivers))
if [ ${#need[@]} -gt 0 ] || [ ${#need_lean[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
  fi
  if [ ${#need_lean[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need_lean[@]}"
  fi
fi
