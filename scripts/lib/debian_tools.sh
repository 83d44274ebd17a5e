# shellcheck shell=bash
# Debian's real programs for a test, without installing them on this
# machine: their packages are fetched with `apt-get download` (with what they
# depend on and this machine lacks, as apt's resolver names it) and unpacked
# with `dpkg-deb -x` into a tree of their own, which a test lays over /usr
# and /etc inside a mount namespace of its own. Sourced, not run:
#   . scripts/lib/debian_tools.sh
#   reason=$(debian_tree "$build/firewall-tools" ufw ufw) || skip "$reason"
#
# debian_tree TREES NAME PACKAGE...
#   Makes TREES/NAME from the packages, once: a tree whose .ready file names
#   the same packages is kept. Trees may be made by several tests at once;
#   TREES/.lock keeps them apart. The tree is laid out as this machine is
#   (/bin, /sbin and /lib are links into /usr, so their files move there),
#   and what the packages' own scripts would do on installing them is done as
#   far as the tests need it: iptables' alternatives point at the nft
#   backend (Debian's default), and ufw's rule files are made from its
#   templates. Prints why not and returns 1 when the packages cannot be had.

debian_tree() {
  local trees=$1 name=$2
  shift 2
  local tree=$trees/$name wanted=$*
  [ -n "$wanted" ] || return 0
  mkdir -p "$trees"
  local lock
  exec {lock}>"$trees/.lock"
  flock "$lock"
  if [ -f "$tree/.ready" ] && [ "$(cat "$tree/.ready")" = "$wanted" ]; then
    exec {lock}>&-
    return 0
  fi
  rm -rf "$tree" "$tree.debs"
  mkdir -p "$tree" "$tree.debs"
  local missing
  # shellcheck disable=SC2086
  missing=$(apt-get install -s --no-install-recommends $wanted 2>/dev/null | awk '/^Inst /{print $2}')
  # shellcheck disable=SC2086
  if ! (cd "$tree.debs" && apt-get download $wanted $missing) >"$tree.log" 2>&1; then
    echo "apt-get download failed: $(tail -1 "$tree.log")"
    exec {lock}>&-
    return 1
  fi
  local deb
  for deb in "$tree.debs"/*.deb; do dpkg-deb -x "$deb" "$tree"; done
  local top
  for top in bin sbin lib lib64; do
    if [ -d "$tree/$top" ] && [ ! -L "$tree/$top" ]; then
      mkdir -p "$tree/usr/$top"
      cp -a "$tree/$top/." "$tree/usr/$top/"
      rm -rf "${tree:?}/$top"
    fi
  done
  local program
  if [ -e "$tree/usr/sbin/xtables-nft-multi" ]; then
    for program in iptables iptables-save iptables-restore ip6tables ip6tables-save ip6tables-restore; do
      ln -sf "${program/tables/tables-nft}" "$tree/usr/sbin/$program"
    done
  fi
  if [ -d "$tree/usr/share/ufw/iptables" ]; then
    cp "$tree/usr/share/ufw/iptables/"*.rules "$tree/etc/ufw/"
    cp "$tree/usr/share/ufw/before.init" "$tree/usr/share/ufw/after.init" \
      "$tree/usr/share/ufw/ufw.conf" "$tree/etc/ufw/"
  fi
  echo "$wanted" >"$tree/.ready"
  exec {lock}>&-
}
