#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need.
# Quick when everything is present; refreshes the package lists only when
# something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  libexpected-dev libfmt-dev libspdlog-dev nlohmann-json3-dev
  libvorbis-dev libogg-dev libssl-dev libutf8proc-dev libpng-dev libfreetype-dev
  libtbb-dev libmpfr-dev libimgui-dev libsdl2-dev libvulkan-dev libgl-dev
  libdbus-1-dev
  # the Vulkan renderer's shaders are compiled to SPIR-V at build time
  glslang-tools
  # the JACK headers must come in the same install as RtAudio and RtMidi, or a
  # later jackd2 install removes both
  librtaudio-dev librtmidi-dev libjack-jackd2-dev
  # the sound server's own client library, for the low-latency output
  libpulse-dev
  # the desktop's opener, for the About page's NOTICE button
  xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the formatting standard and the static checks (scripts/format-check.sh)
  clang-format clang-tidy
  # key presses through the X server's test extension, as a person gives them
  libxtst-dev
  # headless servers and run-time data for the tests
  xvfb xauth x11-utils openbox xdotool mesa-vulkan-drivers
  # the Vulkan tests run with the Khronos validation layer
  vulkan-validationlayers
  pulseaudio pulseaudio-utils jackd2
  fonts-inter-variable fonts-noto-cjk fonts-dejavu-core
  dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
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

echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about real-time rights on install; answer no.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
