#!/usr/bin/env bash
# `tavsock get`, `ls` and `put` against real servers (vsftpd, python3 http.server, pyftpdlib)
# and small scripted ones (servers.py): hostile URLs refused before anything is sent, every
# failure ends the command with a message naming what failed, server text escaped, outputs
# checked, several URLs per command, logins.
# Usage: transfers.sh TAVSOCK_BINARY
set -uo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
esc=$'\x1b'

# start NAME ARGS...: runs servers.py ARGS in the background; its port in $port.
start() {
  mkfifo "$tmp/$1.fifo"
  $py "$here/servers.py" "${@:2}" >"$tmp/$1.fifo" 2>"$tmp/$1.log" &
  pids+=($!)
  read -r port <"$tmp/$1.fifo" || fail "$1 did not start: $(cat "$tmp/$1.log")"
}
# run EXPECTED-STATUS ARGS...: runs the tool (at most 30 s), stdout to $tmp/out, stderr to $tmp/err.
run() {
  local want=$1
  shift
  timeout 30 "$tool" "$@" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  [ $rc -eq "$want" ] || fail "tavsock $* -> exit $rc, wanted $want; stderr: $(cat "$tmp/err")"
}
said() { grep -qF -- "$1" "$tmp/err" || fail "stderr lacks '$1': $(cat "$tmp/err")"; }

# ---- servers ----
mkdir -p "$tmp/ftp/pub" "$tmp/ftp/upload" "$tmp/empty" "$tmp/web" "$tmp/py"
chmod 755 "$tmp" "$tmp/ftp" "$tmp/ftp/pub"
chown ftp "$tmp/ftp/upload" 2>/dev/null || chmod 777 "$tmp/ftp/upload"
echo "keep me" >"$tmp/ftp/pub/victim.txt"
head -c 300000 /dev/urandom >"$tmp/ftp/pub/readme.txt"
cp "$tmp/ftp/pub/readme.txt" "$tmp/ftp/pub/second.bin"
cat >"$tmp/vsftpd.conf" <<CONF
listen=NO
listen_ipv6=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_root=$tmp/ftp
secure_chroot_dir=$tmp/empty
seccomp_sandbox=NO
pasv_enable=YES
pasv_address=127.0.0.1
connect_from_port_20=NO
xferlog_enable=NO
syslog_enable=NO
anon_umask=022
CONF
start vsftpd inetd /usr/sbin/vsftpd "$tmp/vsftpd.conf"; ftp=127.0.0.1:$port
start http http; scripted=127.0.0.1:$port
start odd ftp-odd; odd=127.0.0.1:$port
head -c 200000 /dev/urandom >"$tmp/web/a.bin"
head -c 70000 /dev/urandom >"$tmp/web/b.bin"
(cd "$tmp/web" && exec $py -u -m http.server 0 --bind 127.0.0.1 >"$tmp/web.log" 2>&1) &
pids+=($!)
for _ in $(seq 100); do web=$(grep -o 'port [0-9]*' "$tmp/web.log" | cut -d' ' -f2) && [ -n "$web" ] && break; sleep 0.1; done
web=127.0.0.1:$web
cp "$tmp/web/a.bin" "$tmp/py/"
start pyftpd pyftpd "$tmp/py"; pyftp=127.0.0.1:$port
free=$($py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# ---- text that would become protocol syntax: refused, exit 2, nothing sent ----
for url in "ftp://$ftp/pub/readme.txt%0d%0aDELE%20pub/victim.txt" "ftp://$ftp/pub/readme.txt%0aDELE%20pub/victim.txt" \
  "ftp://$ftp/pub/readme.txt%00" "ftp://x%0d%0aDELE%20pub%2fvictim.txt:p@$ftp/pub/readme.txt" \
  "ftp://anonymous:x%0d%0aDELE%20pub%2fvictim.txt@$ftp/pub/readme.txt" $'ftp://'"$ftp"$'/pub/readme.txt\r\nDELE pub/victim.txt' \
  $'http://'"$scripted"$'/a HTTP/1.0\r\nX-Injected: 1\r\nY:'; do
  run 2 get "$url"
done
run 2 ls "ftp://$ftp/pub%0d%0aDELE%20pub/victim.txt"
run 2 put "$tmp/web/b.bin" "ftp://$ftp/upload/x%0d%0aDELE%20pub/victim.txt"
cp "$tmp/web/b.bin" "$tmp/$(printf 'b\r\nDELE pub\nvictim.txt')"
run 2 put "$tmp/$(printf 'b\r\nDELE pub\nvictim.txt')" "ftp://$ftp/upload/"
[ "$(cat "$tmp/ftp/pub/victim.txt")" = "keep me" ] || fail "the victim file was touched"
[ "$(grep -c connection "$tmp/vsftpd.log")" = 0 ] || fail "a refused URL reached the server"

# ---- the same server used properly: files whole, plain names with LF ends, one session ----
run 0 get -s "ftp://$ftp/pub/readme.txt" -o "$tmp/r1" "ftp://$ftp/pub/second.bin" -o "$tmp/r2"
cmp -s "$tmp/r1" "$tmp/ftp/pub/readme.txt" && cmp -s "$tmp/r2" "$tmp/ftp/pub/second.bin" || fail "ftp get bytes"
[ "$(grep -c connection "$tmp/vsftpd.log")" = 1 ] || fail "two files of one server took more than one session"
# -C: a partial file goes on from its end (REST) in both data connection modes; its marked
# first byte shows it was kept, not fetched again.
src=$tmp/ftp/pub/readme.txt
for mode in "" --active; do
  { printf X; tail -c +2 "$src" | head -c 123456; } >"$tmp/part"
  # The second run finds the file whole: REST at its size, then no bytes.
  for _ in 1 2; do
    run 0 get -s -v -C - $mode "ftp://$ftp/pub/readme.txt" -o "$tmp/part"
    # vsftpd serves both modes alike, so only the dialogue shows --active was honoured.
    said "> $([ -n "$mode" ] && echo PORT || echo PASV)"
    [ "$(head -c 1 "$tmp/part")" = X ] && cmp -s <(tail -c +2 "$tmp/part") <(tail -c +2 "$src") || fail "resumed ftp get $mode bytes"
  done
done
run 0 ls "ftp://$ftp/pub"
[ "$(sort "$tmp/out" | tr '\n' ' ')" = "readme.txt second.bin victim.txt " ] || fail "ls names: $(od -c "$tmp/out" | head)"
run 0 put -v "$tmp/web/b.bin" "ftp://$ftp/upload/"
cmp -s "$tmp/web/b.bin" "$tmp/ftp/upload/b.bin" || fail "put bytes"
said "> STOR upload/b.bin"

# ---- every failure ends the command, naming what failed; server text escaped ----
run 1 get --timeout 3 "ftp://$odd/x"
said "server replied 331 not now"
run 1 get -v --active "ftp://$odd/x"
said 'server replied 550 \x1b]0;owned\ano\x1b[2J file'
said '< 550 \x1b]0;owned\ano\x1b[2J file'
grep -q "$esc" "$tmp/err" && fail "raw escape reached stderr"
printf 'keep me' >"$tmp/part"
run 1 get --active -C "ftp://$odd/x" -o "$tmp/part"
said "server replied 450 cannot resume"
[ "$(cat "$tmp/part")" = "keep me" ] || fail "a refused REST touched the partial file"
run 1 get "http://$scripted/esc" -v -o "$tmp/esc"
said 'HTTP 404 Gone\x1b]0;owned\a\x1b[2J'
said '< X-Note: a\x1bb'
grep -q "$esc" "$tmp/err" && fail "raw escape reached stderr"
for cmd in get ls; do
  run 1 $cmd ftp://nosuchhost.invalid/x
  said "tavsock $cmd: ftp://nosuchhost.invalid/x: could not resolve host nosuchhost.invalid"
done
run 1 get http://nosuchhost.invalid/
said "could not resolve host nosuchhost.invalid"
run 1 get "http://joe:secret@127.0.0.1:$free/"
said "could not connect to 127.0.0.1:$free"
run 1 ls "ftp://127.0.0.1:$free/"
said "could not connect to 127.0.0.1:$free"
run 1 get "http://[::1]:$free/"
said "could not connect to [::1]:$free"
run 1 put "$tmp/web/b.bin" "ftp://$pyftp/b.bin"
said "tavsock put: $tmp/web/b.bin: server replied 550"
run 1 put "$tmp/none" "$tmp/web/b.bin" "ftp://$ftp/upload/"
said "tavsock put: $tmp/none: cannot read it: No such file or directory"
cmp -s "$tmp/web/b.bin" "$tmp/ftp/upload/b.bin" || fail "the readable file of two was not stored"
# The local file's reason comes from the library, at the start (a missing folder) or midway (/dev/full).
for url in "http://$web/a.bin" "ftp://$ftp/pub/readme.txt"; do
  run 1 get "$url" -o "$tmp/no/such/folder"
  said "cannot write $tmp/no/such/folder: No such file or directory"
  run 1 get "$url" -o /dev/full
  said "cannot write /dev/full: No space left on device"
done

# ---- outputs that refuse bytes: exit 1 with the system's reason ----
timeout 30 "$tool" ls "ftp://$ftp/pub" >/dev/full 2>"$tmp/err"
[ $? -eq 1 ] || fail "ls > /dev/full"
said "tavsock ls: cannot write standard output: No space left on device"
timeout 30 "$tool" get "http://$scripted/big" 2>"$tmp/err" | head -c 100 >/dev/null
[ "${PIPESTATUS[0]}" -eq 1 ] || fail "get | head: exit ${PIPESTATUS[0]}"
said "cannot write standard output: Broken pipe"

# ---- several URLs, -O, options anywhere, logins; files as curl makes them ----
mkdir "$tmp/o" "$tmp/c"
(cd "$tmp/o" && timeout 30 "$tool" get "http://$web/a.bin" -O "http://$web/missing" "http://$web/b.bin" 2>"$tmp/err")
rc=$?
[ $rc -eq 1 ] || fail "one missing URL of three: exit $rc; $(cat "$tmp/err")"
said "tavsock get: http://$web/missing: HTTP 404"
(cd "$tmp/c" && curl -s -O "http://$web/a.bin" -O "http://$web/b.bin")
cmp -s "$tmp/o/a.bin" "$tmp/c/a.bin" && cmp -s "$tmp/o/b.bin" "$tmp/c/b.bin" || fail "-O differs from curl"
run 2 get -O "http://$web/"
run 2 get -O "http://$web/a/..%2f..%2fx"
run 0 get -u joe:secret "http://$scripted/auth"
curl -s -u joe:secret "http://$scripted/auth" >"$tmp/curl-auth"
cmp -s "$tmp/out" "$tmp/curl-auth" || fail "Basic login differs from curl: $(cat "$tmp/out")"
run 0 get -v "http://joe:secret@$scripted/auth"
cmp -s "$tmp/out" "$tmp/curl-auth" || fail "URL login: $(cat "$tmp/out")"
grep -q secret "$tmp/err" && fail "a password was shown"
printf 'machine other login x password y\nmachine 127.0.0.1\n  login joe password "sec ret"\ndefault login anonymous\n' >"$tmp/netrc"
sed -i 's/sec ret/secret/' "$tmp/netrc"
run 0 put "$tmp/web/b.bin" "ftp://$pyftp/b.bin" --netrc-file "$tmp/netrc" -v
cmp -s "$tmp/web/b.bin" "$tmp/py/b.bin" || fail "put with a .netrc login"
said "as joe"
# -v shows the whole dialogue, the password masked by the library.
for line in "> USER joe" "> PASS ****" "< 230 " "> STOR b.bin" "< 226 "; do said "$line"; done
grep -q secret "$tmp/err" && fail "a password was shown"
HOME=$tmp/py run 0 get -n "ftp://$pyftp/a.bin" -o "$tmp/n.bin"
cmp -s "$tmp/n.bin" "$tmp/py/a.bin" || fail "-n without ~/.netrc is anonymous"

# ---- HTTP as curl does it: each new flag, the same file from both ----
# same NAME TAVSOCK-ARGS -- CURL-ARGS: both write $tmp/t-NAME and $tmp/c-NAME; they must agree.
same() {
  local name=$1 i
  shift
  for ((i = 1; i <= $#; i++)); do [ "${!i}" = -- ] && break; done
  run 0 get -s "${@:1:i-1}" -o "$tmp/t-$name"
  curl -s "${@:i+1}" -o "$tmp/c-$name" || fail "curl $name"
  cmp -s "$tmp/t-$name" "$tmp/c-$name" || fail "$name differs from curl"
}
for code in 301 302 303 307 308; do
  same "L$code" -L "http://$scripted/moved?code=$code&to=http://$web/a.bin" -- -L "http://$scripted/moved?code=$code&to=http://$web/a.bin"
done
same relative --location "http://$scripted/moved?code=302&to=../x/../blob" -- -L "http://$scripted/moved?code=302&to=../x/../blob"
same post303 -L --data x "http://$scripted/moved?code=303&to=/method" -- -L --data x "http://$scripted/moved?code=303&to=/method"
same post307 -L --data x "http://$scripted/moved?code=307&to=/method" -- -L --data x "http://$scripted/moved?code=307&to=/method"
[ "$(cat "$tmp/t-post303")/$(cat "$tmp/t-post307")" = "GET /POST x" ] || fail "303 and 307 after a POST"
same host "http://$scripted/host" -- "http://$scripted/host"
[ "$(cat "$tmp/t-host")" = "$scripted" ] || fail "Host without the port: $(cat "$tmp/t-host")"
# A User-Agent of -H (any case) replaces the tool's own: one is sent, and -v shows that one.
for h in "" "User-Agent: mine/1" "user-agent: mine/1"; do
  run 0 get -v ${h:+-H} ${h:+"$h"} "http://$scripted/agents"
  [ "$(grep -ic '^> user-agent:' "$tmp/err")" = 1 ] || fail "-v shows other than one User-Agent: $(cat "$tmp/err")"
  sent=$(cat "$tmp/out") want=tavsock/
  [ -z "$h" ] || want=mine/1
  [ "$sent" = "$(grep -i '^> user-agent:' "$tmp/err" | cut -d' ' -f3-)" ] && [[ $sent == "$want"* ]] ||
    fail "User-Agent sent: $sent; -v: $(cat "$tmp/err")"
done
for path in keep chunked continue; do same "$path" "http://$scripted/$path" -- "http://$scripted/$path"; done
cmp -s "$tmp/t-chunked" "$tmp/t-keep" && cmp -s "$tmp/t-relative" "$tmp/t-keep" || fail "chunked or redirected body"
# -C: the rest of a partial file is fetched and added; a server without ranges sends it whole
# (which curl refuses, exit 33), and the file is replaced.
head -c 100000 "$tmp/t-keep" >"$tmp/t-C"
cp "$tmp/t-C" "$tmp/c-C"
cp "$tmp/t-C" "$tmp/t-Cwhole"
same C -C - "http://$scripted/blob" -- -C - "http://$scripted/blob"
run 0 get -s -C "http://$scripted/norange" -o "$tmp/t-Cwhole"
cmp -s "$tmp/t-C" "$tmp/t-keep" && cmp -s "$tmp/t-Cwhole" "$tmp/t-keep" || fail "-C result differs from the source"
# A whole file: the server's 416 for its size leaves it as it is, as curl does; a longer one
# is not the resource's start (exit 1, kept); an offset is not the file's end (a usage error).
same C -C - "http://$scripted/blob" -- -C - "http://$scripted/blob"
cmp -s "$tmp/t-C" "$tmp/t-keep" || fail "-C on a whole file changed it"
printf x >>"$tmp/t-C"
cp "$tmp/t-C" "$tmp/t-Clonger"
run 1 get -C - "http://$scripted/blob" -o "$tmp/t-C"
said "HTTP 416"
cmp -s "$tmp/t-C" "$tmp/t-Clonger" || fail "a refused resume changed the file"
run 2 get -C 100 "http://$scripted/blob" -o "$tmp/t-C"
said "-C takes no offset"
run 1 get "http://$scripted/moved?code=301&to=/blob"
said "HTTP 301 Moved; Location: http://$scripted/blob (-L follows it)"
run 1 get -L --max-redirs 3 "http://$scripted/loop"
said "stopped after 3 redirects (--max-redirs); the next was to http://$scripted/loop"

# ---- the old file stays byte for byte until a download is complete ----
for path in missing stall reset; do
  printf 'keep me' >"$tmp/old"
  run 1 get --timeout 0.5 "http://$scripted/$path" -o "$tmp/old"
  [ "$(cat "$tmp/old")" = "keep me" ] || fail "/$path touched the old file"
done
[ "$(ls -A "$tmp" | grep -c '\.part$')" = 0 ] || fail "a partial file was left"
run 1 get "http://$scripted/blob" -o /dev/full
said "cannot write /dev/full: No space left on device"

# ---- help: every option one line, two examples ----
for cmd in get ls put; do
  "$tool" help $cmd >"$tmp/help"
  [ "$(grep -c "^  tavsock $cmd " "$tmp/help")" -ge 2 ] || fail "help $cmd has no two examples"
  grep -q -- "--silent" "$tmp/help" || fail "help $cmd lacks --silent"
done
echo "transfer checks passed"
