#!/usr/bin/env bash
# Each x64 prebuild loaded by the official Node of its own line inside a
# Debian 11 root (glibc 2.31, older than the machine's), running the hash
# suite and the four functions against the model; the Node-API prebuild
# too, when there is one, on every line. Run as root (debootstrap, chroot).
#
# The root is made once with debootstrap from Debian's packages, with the
# mirror debootstrap chooses, and kept in the Node cache:
# <cache>/debian11-x64 (rm -rf it to make it again).
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${LINK_NODE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/link-node-lines}
rootfs=$cache/debian11-x64
declare -A abis=([20]=115 [22]=127 [24]=137 [26]=147)

if [ ! -e "$rootfs/.complete" ]; then
  rm -rf "$rootfs.partial"
  mkdir -p "$cache"
  log=$(mktemp)
  if ! debootstrap --variant=minbase --include=libatomic1 bullseye \
      "$rootfs.partial" >"$log" 2>&1; then
    tail -n 20 "$log"
    exit 1
  fi
  rm -f "$log"
  touch "$rootfs.partial/.complete"
  rm -rf "$rootfs"
  mv "$rootfs.partial" "$rootfs"
fi

# The package as a user's node_modules holds it, with only prebuilds.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp package.json index.cjs slow-path.cjs "$stage/"
mkdir -p "$stage/test" "$stage/scripts"
cp test/hash.test.js test/model.js "$stage/test/"
cp scripts/check-binary.js "$stage/scripts/"
cp -r prebuilds "$stage/"

napi=prebuilds/linux-x64/node.napi.glibc.node
failed=0
for line in 20 22 24 26; do
  node_dir=$cache/x64-$line/package
  binary=prebuilds/linux-x64/node.abi${abis[$line]}.glibc.node
  # In a mount namespace of its own: the mounts go when it ends.
  if unshare --mount --propagation private bash -s "$rootfs" "$stage" "$node_dir" \
      "$binary" "$napi" >"$stage/out-$line" 2>&1 <<'INNER'
set -euo pipefail
rootfs=$1 stage=$2 node_dir=$3 binary=$4 napi=$5
mkdir -p "$rootfs/proc" "$rootfs/dev" "$rootfs/opt/node" "$rootfs/opt/link"
mount -t proc proc "$rootfs/proc"
mount --rbind /dev "$rootfs/dev"
mount --bind -o ro "$node_dir" "$rootfs/opt/node"
mount --bind "$stage" "$rootfs/opt/link"
run() { chroot "$rootfs" /usr/bin/env -i PATH=/opt/node/bin:/usr/bin:/bin HOME=/tmp "$@"; }
run ldd --version | sed -n 1p
run sh -c "cd /opt/link && node scripts/check-binary.js $binary"
run sh -c "cd /opt/link && node --test --test-reporter=dot test/hash.test.js"
if [ -e "$stage/$napi" ]; then
  run sh -c "cd /opt/link && node scripts/check-binary.js $napi"
  run sh -c "cd /opt/link && HDNTS_LINK_BINDING=napi node --test --test-reporter=dot test/hash.test.js"
fi
INNER
  then
    sed 's/^/  /' "$stage/out-$line"
    echo "debian 11: node $line linux-x64 $(basename "$binary")$([ -e "$napi" ] && echo " and $(basename "$napi")"): pass"
  else
    cat "$stage/out-$line"
    echo "debian 11: node $line linux-x64 $(basename "$binary"): FAIL"
    failed=$((failed + 1))
  fi
done
echo "$((4 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
