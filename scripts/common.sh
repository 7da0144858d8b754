# Shared by run.sh and test.sh: package installation and the two build directories.
# Everything here writes to standard error, so that `run.sh serve` keeps standard output
# for the MCP protocol alone.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libcurl4-openssl-dev nlohmann-json3-dev
    libsecret-1-dev
    # The desktop window (a library of its own that only `gui` loads).
    qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-window
    qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
    qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qtqml-models)
TEST_PACKAGES=(libgtest-dev libcpp-httplib-dev gnome-keyring libsecret-tools dbus dbus-daemon
    qml6-module-qttest xvfb xauth libx11-dev libxtst-dev
    # A fake Claude Code finds its project as the real one does, through git.
    git)
# The MCP SDK tests need node and npm. Debian 12 packages npm apart from nodejs; where npm came
# with node already (a nodejs from another source), Debian's npm would conflict with it.
if ! command -v npm >/dev/null 2>&1; then
    TEST_PACKAGES+=(nodejs npm)
fi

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

# ensure_node_modules DIR: installs the npm packages locked in DIR when node_modules is missing
# or older than package.json or the lockfile; quick when nothing changed.
ensure_node_modules() {
    local dir=$1
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ] ||
        [ "$dir/package.json" -nt "$dir/node_modules" ]; then
        echo "Installing npm packages in $dir" >&2
        (cd "$dir" && npm ci --no-audit --no-fund) >&2
        # npm ci recreates the directory, but mark it anyway: the check above reads its time.
        touch "$dir/node_modules"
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
