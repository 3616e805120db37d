# Helpers for setup pieces. `ensure_debs pkg...` installs the Debian packages that are missing.
ensure_debs() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if [ ! -f /tmp/.orlune-apt-updated ]; then
      $sudo apt-get update -qq && touch /tmp/.orlune-apt-updated
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# `npm_fetch name@version dest`: downloads an npm package tarball (no install scripts run)
# and unpacks it into dest (its "package/" folder becomes dest), once.
npm_fetch() {
  local spec="$1" dest="$2"
  if [ -f "$dest/.fetched" ]; then return 0; fi
  local tmp
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent --ignore-scripts "$spec" >/dev/null)
  mkdir -p "$dest"
  tar -xzf "$tmp"/*.tgz -C "$dest" --strip-components=1
  rm -rf "$tmp"
  echo "$spec" > "$dest/.fetched"
}
export -f ensure_debs npm_fetch
