# The Debian 12 packages the project builds, tests and demos with.
# Sourced by scripts/demo and scripts/test; README explains each one.
OSVIKA_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-pdf-dev qt6-translations-l10n
  libgl-dev
  libmariadb-dev mariadb-server mariadb-client
  haproxy
  libsqlite3-dev libjpeg62-turbo-dev libgsf-1-dev libsodium-dev
  clang libclang-rt-14-dev
  fonts-wqy-microhei xvfb xauth xdotool imagemagick
  python3-xlrd
  libxlsxwriter-dev poppler-utils libreoffice-calc-nogui
  lintian appstream desktop-file-utils librsvg2-bin
  g++-mingw-w64-x86-64-posix
)

osvika_install_packages() {
  local missing=()
  for p in "${OSVIKA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}
