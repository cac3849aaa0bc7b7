# Shared by scripts/run and scripts/test: installs what is missing and builds.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$ROOT/build"

BUILD_PACKAGES=(g++ cmake make pkg-config libwxgtk3.2-dev libgtest-dev libbenchmark-dev fonts-liberation2 libasio-dev libsodium-dev libebur128-dev libsndfile1-dev libexpat1-dev libmicrohttpd-dev libcurl4-openssl-dev libssl-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev)
TEST_PACKAGES=(xvfb xauth locales fonts-dejavu-core chromium chromium-driver python3-selenium prometheus
               gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-alsa
               jackd2 pulseaudio pulseaudio-utils libasound2-plugins iproute2)
# scripts/package: cpack's DEB generator needs file and dpkg-shlibdeps.
PACKAGE_PACKAGES=(dpkg-dev file)
# scripts/package --check and scripts/check-fresh (scripts/chroot.sh).
CHROOT_PACKAGES=(debootstrap)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "error: '$*' needs root rights, and sudo is not available" >&2
        return 1
    fi
}

install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# The tests read log files under a decimal-comma locale.
ensure_test_locale() {
    if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
        echo "Generating the de_DE.UTF-8 locale for the tests"
        as_root sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
        grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
        as_root locale-gen
    fi
}

configure_and_build() {
    local jobs
    jobs="$(nproc 2>/dev/null || echo 2)"
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$BUILD_DIR" -j "$jobs"
}
