#!/usr/bin/env bash
# The program's main job, shown in a private sandbox: macOS install folders with a few
# bundles of a made-up product, an unapproved bundle and a symbolic-link trap, a catalog
# signed with a throwaway key, and one run of the helper as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/demo
key=$build/key
mkdir -p "$key"
if [ ! -f "$key/public.b64" ]; then
    openssl genrsa -out "$key/private.pem" 3072 2>/dev/null
    openssl rsa -in "$key/private.pem" -RSAPublicKey_out -outform DER 2>/dev/null | base64 -w0 >"$key/public.b64"
fi
echo "== building the helper trusting a throwaway demo key"
cmake -S . -B "$build" -DOMBREL_TESTS=OFF -DOMBREL_CATALOG_PUBLIC_KEY_FILE="$PWD/$key/public.b64" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
helper=$PWD/$build/ombrel-uninstall-helper

tree=$(mktemp -d /tmp/ombrel-demo.XXXXXX)
trap 'rm -rf "$tree"' EXIT
vst3="$tree/Library/Audio/Plug-Ins/VST3"
mkdir -p "$vst3/Ombrel/Nimbus Verb.vst3/Contents/MacOS" "$vst3/Other Vendor.vst3/Contents" \
         "$tree/Library/Audio/Plug-Ins/Components/Nimbus Verb.component/Contents" \
         "$tree/Applications/Nimbus Suite.app/Contents/MacOS" "$tree/Users/alice/Documents" "$tree/etc"
echo "binary" >"$vst3/Ombrel/Nimbus Verb.vst3/Contents/MacOS/Nimbus Verb"
echo "plist" >"$vst3/Ombrel/Nimbus Verb.vst3/Contents/Info.plist"
ln -s /Users/alice/Documents "$vst3/Ombrel/Nimbus Verb.vst3/Contents/Shared Presets"
echo "binary" >"$tree/Library/Audio/Plug-Ins/Components/Nimbus Verb.component/Contents/Nimbus Verb"
echo "binary" >"$tree/Applications/Nimbus Suite.app/Contents/MacOS/Nimbus Suite"
echo "someone else's" >"$vst3/Other Vendor.vst3/Contents/Info.plist"
echo "my song" >"$tree/Users/alice/Documents/song.wav"
# The trap: an approved name that is a link to the user's documents.
ln -s /Users/alice/Documents "$vst3/Ombrel/Nimbus Delay.vst3"
printf 'root:x:0:0:root:/root:/bin/sh\nalice:x:501:501:Alice:/Users/alice:/bin/sh\n' >"$tree/etc/passwd"

payload='{"schemaVersion":1,"products":[{"id":"nimbus-suite","components":["Nimbus Verb","Nimbus Delay","Nimbus Suite"]}]}'
printf '%s' "$payload" >"$tree/payload.json"
signature=$(openssl dgst -sha256 -sign "$key/private.pem" "$tree/payload.json" | base64 -w0)
printf '{"algorithm":"RSA-SHA256","payload":"%s","signature":"%s"}' \
    "$(base64 -w0 <"$tree/payload.json")" "$signature" >"$tree/catalog.json"

cat >"$tree/inside.sh" <<'INSIDE'
set -eu
show() { find /Library /Applications /Users -mindepth 1 \( -type l -printf '  %p -> %l\n' \) -o -printf '  %p\n' | sort; }
echo "== install folders before"; show
items=()
n=0
echo "== plan (device and inode as the caller saw them with stat, product nimbus-suite)"
for bundle in "/Library/Audio/Plug-Ins/VST3/Ombrel/Nimbus Verb.vst3" \
              "/Library/Audio/Plug-Ins/Components/Nimbus Verb.component" \
              "/Applications/Nimbus Suite.app" \
              "/Library/Audio/Plug-Ins/VST3/Other Vendor.vst3" \
              "/Library/Audio/Plug-Ins/VST3/Ombrel/Nimbus Delay.vst3"; do
    # A caller takes device and inode of the bundle itself, never through a link.
    set -- $(stat -c '%d %i' "$bundle")
    items+=("$bundle" "$1" "$2" nimbus-suite)
    echo "  item $n: $bundle ($1 $2)"
    n=$((n + 1))
done
echo "== report"
set +e
"$HELPER" --catalog /catalog.json 501 "${items[@]}"
echo "== exit status $?"
echo "== install folders after"; show
INSIDE

bwrap --die-with-parent --unshare-all --tmpfs / --ro-bind /usr /usr \
    --symlink usr/lib /lib --symlink usr/lib64 /lib64 --symlink usr/bin /bin --symlink usr/sbin /sbin \
    --proc /proc --dev /dev --tmpfs /tmp \
    --bind "$tree/Library" /Library --bind "$tree/Applications" /Applications --bind "$tree/Users" /Users \
    --ro-bind "$tree/etc/passwd" /etc/passwd --ro-bind "$tree/catalog.json" /catalog.json \
    --ro-bind "$tree/inside.sh" /inside.sh --ro-bind "$helper" /helper \
    --setenv HELPER /helper --setenv PATH /usr/bin \
    /bin/bash /inside.sh
