#!/bin/sh
# Installs every Debian package the build, the tests and the standalone run need.
# Idempotent: apt-get runs only when something is missing.
set -eu

PACKAGES="cmake g++ pkg-config ninja-build mold
juce-modules-source juce-tools
libgtest-dev libgmock-dev libbenchmark-dev
libjack-jackd2-dev librubberband-dev libsoxr-dev libmpg123-dev libmp3lame-dev
libwebkit2gtk-4.0-dev libgtk-3-dev libx11-dev
libcurl4-gnutls-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
clang libclang-rt-14-dev clang-format
ccache python3 xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core
jackd2 util-linux unzip xz-utils curl rubberband-cli
locales fonts-inter"

missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Tests read page numbers under a locale that writes decimal commas.
ensure_test_locale() {
    locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    $SUDO locale-gen >/dev/null
}

if [ -z "$missing" ]; then
    echo "install-deps: all packages present"
    ensure_test_locale
    exit 0
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections 2>/dev/null || true
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
ensure_test_locale
