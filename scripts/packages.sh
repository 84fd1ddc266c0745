# Installs the Debian packages named as arguments that are not installed yet.
# Sourced by the other scripts; needs root (or sudo) only when something is missing.
install_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# fenwrack-warc, built by default on Linux, needs libdeflate, ISA-L, nettle,
# brotli and CLD2.
build_packages=(g++ cmake make libgtest-dev python3 libc-bin xz-utils libdeflate-dev libisal-dev nettle-dev
    libbrotli-dev libcld2-dev)
