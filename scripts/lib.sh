# Shared by scripts/test and scripts/demo.  Source it; do not run it.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs every package of scripts/packages.txt that is missing (as root, or
# through sudo when there is one); does nothing when all are there.  A name
# NAME:ARCH is a package of another architecture (wine32:i386 beside wine64):
# that architecture is added to dpkg first when it is not yet there.
ensure_packages() {
  local wanted missing=() p arch
  wanted=$(grep -v -e '^#' -e '^[[:space:]]*$' "$ROOT/scripts/packages.txt")
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    arch=${p##*:}
    [ "$arch" = "$(dpkg --print-architecture)" ] && continue
    dpkg --print-foreign-architectures | grep -qxF "$arch" && continue
    echo "Adding the $arch architecture to dpkg"
    $sudo dpkg --add-architecture "$arch" || return 1
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures and builds one preset.
build_preset() {
  local preset=$1
  cmake --preset "$preset" -S "$ROOT" >/dev/null || return 1
  cmake --build --preset "$preset" -j "$(nproc)" || return 1
}
