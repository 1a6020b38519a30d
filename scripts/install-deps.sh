#!/usr/bin/env bash
# Installs what building and testing Korvane Drive needs, from Debian packages only.
# Idempotent: asks apt for nothing when every package is present; runs `apt-get update` once.
set -euo pipefail

BUILD_PKGS=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libglib2.0-dev
  libbrotli-dev libsodium-dev uuid-dev
  nodejs npm brotli
)
TEST_PKGS=(
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools webkit2gtk-driver
  b3sum curl xdotool xclip imagemagick chromium psmisc procps clang-format
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
)

# What running the app needs beyond building it, where the machine has no desktop session.
# The GStreamer set plays previewed media: MP4 (H.264 video, AAC sound) needs gstreamer1.0-libav.
RUN_PKGS=(xvfb xauth dbus dbus-x11 gnome-keyring xdg-utils
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav)

# What the benchmarks compare against beyond the test set (nginx: a fast local object store;
# valgrind: the instruction counts of scripts/callgrind-runner.sh).
BENCH_PKGS=(b3sum curl findutils nginx valgrind)

# What the fuzz targets need beyond building (libFuzzer and the sanitizer runtimes; clang 16 is the
# first of Debian's clangs whose C++23 library support covers std::expected).
FUZZ_PKGS=(clang-16 libclang-rt-16-dev llvm-16)

want=("${BUILD_PKGS[@]}")
case "${1:-}" in
  --build-only) ;;
  --run) want+=("${RUN_PKGS[@]}") ;;
  --bench) want+=("${BENCH_PKGS[@]}") ;;
  --fuzz) want+=("${FUZZ_PKGS[@]}") ;;
  *) want+=("${TEST_PKGS[@]}") ;;
esac

# The Sync page's folder tree draws its icons as colour emoji, wherever the app runs or is tested.
case "${1:-}" in --build-only | --bench) ;; *) want+=(fonts-noto-color-emoji) ;; esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# node/npm may come from the machine image rather than Debian; accept working binaries.
filtered=()
for p in "${missing[@]}"; do
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  filtered+=("$p")
done

if ((${#filtered[@]})); then
  echo "[deps] installing: ${filtered[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}" >/dev/null
else
  echo "[deps] all present"
fi
