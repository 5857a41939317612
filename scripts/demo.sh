#!/usr/bin/env bash
# The program's main job, shown in a private sandbox: macOS install folders with a few
# bundles of a made-up product, an unapproved bundle and a symbolic-link trap, a catalog
# signed with a throwaway key, and one run of the helper as root. The run is then
# checked against what it must do, so that a failure never reads as a success.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every way out that is not a success ends with one line saying what went wrong.
fail() { echo "demo FAILED: $*" >&2; exit 1; }
trap 'fail "\"$BASH_COMMAND\" exited with status $? (line $LINENO)"' ERR

bash scripts/setup.sh || fail "packages are missing (see above)"

build=build/demo
key=$build/key
mkdir -p "$key"
if [ ! -f "$key/public.b64" ]; then
    openssl genrsa -out "$key/private.pem" 3072 2>/dev/null || fail "openssl could not make the demo key"
    openssl rsa -in "$key/private.pem" -RSAPublicKey_out -outform DER 2>/dev/null | base64 -w0 >"$key/public.b64.new" ||
        fail "openssl could not write the demo public key"
    # Only a complete key file counts, so a broken run is not mistaken for a key next time.
    mv "$key/public.b64.new" "$key/public.b64"
fi
echo "== building the helper trusting a throwaway demo key"
# The build is quiet when it works and shows everything it said when it does not.
if ! log=$(cmake -S . -B "$build" -DOMBREL_TESTS=OFF -DOMBREL_CATALOG_PUBLIC_KEY_FILE="$PWD/$key/public.b64" 2>&1 &&
           cmake --build "$build" -j "$(nproc)" 2>&1); then
    printf '%s\n' "$log" >&2
    fail "the build of the helper failed (its output is above)"
fi
helper=$PWD/$build/ombrel-uninstall-helper

tree=$(mktemp -d /tmp/ombrel-demo.XXXXXX) || fail "cannot make a temporary folder in /tmp"
trap 'rm -rf "$tree"' EXIT
vst3="$tree/Library/Audio/Plug-Ins/VST3"
mkdir -p "$vst3/Ombrel/Nimbus Verb.vst3/Contents/MacOS" "$vst3/Other Vendor.vst3/Contents" \
         "$tree/Library/Audio/Plug-Ins/Components/Nimbus Verb.component/Contents" \
         "$tree/Applications/Nimbus Suite.app/Contents/MacOS" "$tree/Users/alice/Documents" "$tree/etc" "$tree/out"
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
signature=$(openssl dgst -sha256 -sign "$key/private.pem" "$tree/payload.json" | base64 -w0) ||
    fail "openssl could not sign the demo catalog"
printf '{"algorithm":"RSA-SHA256","payload":"%s","signature":"%s"}' \
    "$(base64 -w0 <"$tree/payload.json")" "$signature" >"$tree/catalog.json"

# The helper's report, its standard error and its exit status land in /out, so that they
# are checked here after the run rather than only shown.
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
"$HELPER" --catalog /catalog.json 501 "${items[@]}" >/out/report 2>/out/stderr
echo $? >/out/status
set -e
cat /out/report /out/stderr
echo "== exit status $(cat /out/status)"
echo "== install folders after"; show
INSIDE

command -v bwrap >/dev/null || fail "bwrap is not on the PATH"
sandbox=(bwrap --die-with-parent --unshare-all)
# The helper must run as root. Without the real super-user, the caller becomes root of
# a user namespace of its own, with every capability there, over a tree that it owns.
if [ "$(id -u)" -ne 0 ]; then
    # A tiny run first, so that a system without user namespaces is told apart from a
    # sandbox or a demo that went wrong.
    probe=$(bwrap --unshare-user --uid 0 --gid 0 --ro-bind / / /usr/bin/true 2>&1) ||
        fail "this system allows $(id -un) no user namespace, so the helper cannot run as root in the sandbox (${probe%%$'\n'*}); run the demo as root"
    sandbox+=(--unshare-user --uid 0 --gid 0 --cap-add ALL)
fi
sandbox+=(--tmpfs / --ro-bind /usr /usr
          --symlink usr/lib /lib --symlink usr/lib64 /lib64 --symlink usr/bin /bin --symlink usr/sbin /sbin
          --proc /proc --dev /dev --tmpfs /tmp)

status=0
"${sandbox[@]}" \
    --bind "$tree/Library" /Library --bind "$tree/Applications" /Applications --bind "$tree/Users" /Users \
    --ro-bind "$tree/etc/passwd" /etc/passwd --ro-bind "$tree/catalog.json" /catalog.json \
    --ro-bind "$tree/inside.sh" /inside.sh --ro-bind "$helper" /helper --bind "$tree/out" /out \
    --setenv HELPER /helper --setenv PATH /usr/bin \
    /bin/bash /inside.sh 2>"$tree/sandbox.err" || status=$?
cat "$tree/sandbox.err" >&2
said=$(head -n 1 "$tree/sandbox.err")
[ -f "$tree/out/status" ] ||
    fail "the sandbox ended with status $status before the helper ran (${said:-no message})"
[ "$status" -eq 0 ] || fail "the sandbox ended with status $status after the helper ran (${said:-no message})"

# What the helper must have said: the three bundles removed, the other vendor's bundle
# refused by name, and the link refused as not being the folder the caller saw.
expected=("OM_ITEM 0 OK"
          "OM_ITEM 1 OK"
          "OM_ITEM 2 OK"
          "OM_ITEM 3 ERROR Path is not an approved Ombrel component"
          "OM_ITEM 4 ERROR Component changed or is a link")
helper_status=$(cat "$tree/out/status")
errors=$(head -n 1 "$tree/out/stderr")
[ "$helper_status" = 0 ] || fail "the helper exited with status $helper_status (${errors:-nothing on its standard error})"
[ ! -s "$tree/out/stderr" ] || fail "the helper wrote to its standard error: \"$errors\""
mapfile -t report <"$tree/out/report"
for i in "${!expected[@]}"; do
    [ "$i" -lt "${#report[@]}" ] || fail "expected \"${expected[i]}\" but the helper printed nothing more"
    [ "${report[i]}" = "${expected[i]}" ] || fail "expected \"${expected[i]}\" but the helper printed \"${report[i]}\""
done
[ "${#report[@]}" -eq "${#expected[@]}" ] ||
    fail "the helper printed more than expected: \"${report[${#expected[@]}]}\""

# And what the tree must look like: only the three bundles gone, the link still the same
# link, and neither the other vendor's bundle nor the song followed or touched.
for gone in "$vst3/Ombrel/Nimbus Verb.vst3" "$tree/Library/Audio/Plug-Ins/Components/Nimbus Verb.component" \
            "$tree/Applications/Nimbus Suite.app"; do
    if [ -e "$gone" ] || [ -L "$gone" ]; then fail "${gone#"$tree"} is still there"; fi
done
for kept in "$vst3/Other Vendor.vst3/Contents/Info.plist:someone else's" "$tree/Users/alice/Documents/song.wav:my song"; do
    file=${kept%%:*}
    if [ -L "$file" ] || [ ! -f "$file" ]; then fail "${file#"$tree"} is gone"; fi
    [ "$(cat "$file")" = "${kept#*:}" ] || fail "${file#"$tree"} has changed"
done
link="$vst3/Ombrel/Nimbus Delay.vst3"
[ -L "$link" ] || fail "${link#"$tree"} is no longer a link"
[ "$(readlink "$link")" = /Users/alice/Documents ] || fail "${link#"$tree"} now points to $(readlink "$link")"

echo "== demo passed: the report, the exit status and the tree after the run are as expected"
