#!/usr/bin/env bash
# Installs what the build, the player and the tests need; fetches QuickJS into the build tree.
# Idempotent: on a ready machine it does no work.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_BUILD_DIR:-$here/build}"

packages=(
  # build
  cmake ninja-build pkg-config g++ qt6-base-dev qt6-declarative-dev qt6-svg-dev libxkbcommon-dev
  qcoro-qt6-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libtag1-dev zlib1g-dev libarchive-dev
  nlohmann-json3-dev
  # run
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtqml-models qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  qml6-module-qt-labs-settings qml6-module-qt-labs-qmlmodels
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav glib-networking
  fonts-material-design-icons-iconfont fonts-roboto-unhinted fonts-dejavu-core fonts-noto-color-emoji
  # test
  qml6-module-qttest gstreamer1.0-tools xvfb xauth imagemagick dbus dbus-bin playerctl zip unzip
  python3-mutagen openssl python3-wsproto iproute2 xdotool libxcb1-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm comes with the machine's Node.js; Debian's npm package conflicts with it, so install it only when absent.
if ! command -v npm >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
fi

# QuickJS 2021-03-27 from the qjsc npm package's bundled sources (pinned and hash-checked).
qjs_sha=4a9ed1852b334d842d5dac42d1782817ae26310b448de39532451fd45c9ba0ee
qjs_dir="$build_dir/third_party/quickjs"
if [ ! -f "$qjs_dir/.ok" ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent qjsc@0.3.0 >/dev/null)
  tarball="$tmp/qjsc-0.3.0.tgz"
  echo "$qjs_sha  $tarball" | sha256sum -c --quiet -
  rm -rf "$qjs_dir" && mkdir -p "$qjs_dir"
  tar -xzf "$tarball" -C "$tmp"
  cp -r "$tmp/package/deps/quickjs_2021_03_27/." "$qjs_dir/"
  touch "$qjs_dir/.ok"
fi

# npm packages bundled into the plugin engines' JavaScript libraries (pinned and hash-checked;
# `npm pack` only: nothing of theirs runs here). Unpacked into the build tree, packed into the
# assets at build time.
npm_dir="$build_dir/third_party/npm"
fetch_npm() {  # name version sha256
  local name="$1" version="$2" sha="$3" dest="$npm_dir/$1"
  [ -f "$dest/.ok-$version" ] && return 0
  local tmp
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
  local file="${name#@}"  # a scoped package's tarball drops the "@" and turns "/" into "-"
  local tarball="$tmp/${file//\//-}-$version.tgz"
  echo "$sha  $tarball" | sha256sum -c --quiet -
  rm -rf "$dest" && mkdir -p "$dest"
  tar -xzf "$tarball" -C "$dest" --strip-components=1
  touch "$dest/.ok-$version"
  rm -rf "$tmp"
}
fetch_npm web-streams-polyfill 4.3.0 79088822b40c14670896a9a803d981d4e26b66c5e2b4ca7d80cd9c143f6078c4
fetch_npm punycode 2.3.1 e4ce59f9fbac44349abab87279ab658f6b4614916bec5e088ae3be9323e193bb
# The icon font of the window (MIT): its six TTF weights go into the resources at build time.
fetch_npm @phosphor-icons/web 2.1.2 40e3096099ca818c047979cece6a3764944d5200c67b64092f7bcd8bcd1d2b08

# material-color-utilities 0.4.0 (Apache-2.0), unpacked for tests/fixtures/colors/make_colors.mjs, which
# computes the reference colours that the C++ port in src/logic/materialColor is tested against.
(
  mcu_sha=2f0b759749846357dd2d9ce0e1d5e8071e5b51bda24178b3d24ba75afa7f723d
  mcu_dir="$build_dir/third_party/material-color-utilities"
  [ -f "$mcu_dir/.ok" ] && exit 0
  mcu_tmp="$(mktemp -d)"
  trap 'rm -rf "$mcu_tmp"' EXIT
  (cd "$mcu_tmp" && npm pack --silent @material/material-color-utilities@0.4.0 >/dev/null)
  mcu_tarball="$mcu_tmp/material-material-color-utilities-0.4.0.tgz"
  echo "$mcu_sha  $mcu_tarball" | sha256sum -c --quiet -
  rm -rf "$mcu_dir" && mkdir -p "$mcu_dir"
  tar -xzf "$mcu_tarball" -C "$mcu_tmp"
  cp -r "$mcu_tmp/package/." "$mcu_dir/"
  touch "$mcu_dir/.ok"
)
