#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing, without prompts.
set -euo pipefail

packages=(
  g++              # the compiler (g++ 12 on Debian 12)
  cmake            # build description (3.25 or later)
  ninja-build      # build runner
  libgtest-dev     # GoogleTest
  libgmock-dev     # GoogleMock
  libbenchmark-dev # Google Benchmark
  zlib1g-dev       # the compressed message formats
  libicu-dev       # locale-aware string comparison
  libcrypt-dev     # libxcrypt: crypt(3) with yescrypt for the account file
  libsqlite3-dev   # SQLite, linked only into the storage benchmark as its yardstick
  qt6-base-dev     # the host's window (Qt 6 Widgets)
)

missing=()
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "setup: $p is installed"
  else
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: updating the package lists"
$sudo apt-get update -qq
for p in "${missing[@]}"; do
  echo "setup: installing $p"
  $sudo apt-get install -y -qq --no-install-recommends "$p" >/dev/null
done
