# Shared by run.sh and test.sh: package installation and the two build directories.
# Everything here writes to standard error, so that `run.sh serve` keeps standard output
# for the MCP protocol alone.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libcurl4-openssl-dev nlohmann-json3-dev
    libsecret-1-dev)
TEST_PACKAGES=(libgtest-dev libcpp-httplib-dev gnome-keyring libsecret-tools dbus dbus-daemon)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs whichever of the named Debian packages are missing; quick when none is.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}" >&2
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
    fi
}

# configure_and_build DIR [cmake options...]: configures once, then builds what changed.
configure_and_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >&2
    fi
    ninja -C "$dir" >&2
}
