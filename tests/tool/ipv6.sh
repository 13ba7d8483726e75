#!/usr/bin/env bash
# The tavsock tool over IPv6 loopback: a dual-stack server reached by an IPv6 and an IPv4
# client, datagrams to ::1, look-ups printing every address, get with IPv6 addresses in URLs
# and names that resolve to IPv6, and ls, get and put over FTP on ::1.
# Usage: ipv6.sh TAVSOCK_BINARY
set -euo pipefail
# The dual-stack server listens on every address: run in a network of our own, where that
# is only loopback.
if [ -z "${TAV_OWN_NET:-}" ]; then
  exec unshare -n env TAV_OWN_NET=1 sh -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
tool=$(realpath "$1")
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits (bounded) until FILE holds a line matching PATTERN.
wait_for() { for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; fail "no '$2' in $1: $(cat "$1")"; }
free_port() { /usr/bin/python3 -c "import socket; s=socket.socket(socket.$1); s.bind(('$2',0)); print(s.getsockname()[1])"; }

# TCP: one server on "::" serves an IPv6 client and an IPv4 client, echoing framed messages.
port=$(free_port AF_INET6 ::)
"$tool" server "$port" --bind :: --begin '<B>' --end '<E>' --echo --count 2 >"$tmp/server" 2>&1 &
pids+=($!)
wait_for "$tmp/server" "listening on \[::\]:$port"
echo six | "$tool" client ::1 "$port" --begin '<B>' --end '<E>' --wait 500 >"$tmp/c6" 2>&1 || fail "client ::1: $(cat "$tmp/c6")"
grep -q "from \[::\]:[0-9]* to \[::1\]:$port" "$tmp/c6" || fail "IPv6 client end points: $(cat "$tmp/c6")"
grep -q '"echo\|"six"' "$tmp/c6" || fail "IPv6 client got no echo: $(cat "$tmp/c6")"
echo four | "$tool" client 127.0.0.1 "$port" --begin '<B>' --end '<E>' --wait 500 >"$tmp/c4" 2>&1 || fail "client 127.0.0.1: $(cat "$tmp/c4")"
grep -q '"four"' "$tmp/c4" || fail "IPv4 client got no echo: $(cat "$tmp/c4")"
wait "${pids[0]}" || fail "server: $(cat "$tmp/server")"
grep -q "\[::1\]:" "$tmp/server" || fail "server saw no IPv6 peer: $(cat "$tmp/server")"
grep -q "127.0.0.1:" "$tmp/server" || fail "server saw the IPv4 peer other than as IPv4: $(cat "$tmp/server")"

# UDP: a listener on ::1 gets a datagram with its IPv6 sender.
port=$(free_port AF_INET6 ::1)
"$tool" udp-listen "$port" 1 --bind ::1 >"$tmp/udp" 2>&1 &
pids+=($!)
wait_for "$tmp/udp" "listening on \[::1\]:$port"
"$tool" udp-send ::1 "$port" hello >"$tmp/send" 2>&1 || fail "udp-send: $(cat "$tmp/send")"
wait "${pids[1]}" || fail "udp-listen: $(cat "$tmp/udp")"
grep -q '\[::1\]:[0-9]*.*"hello"' "$tmp/udp" || fail "datagram line: $(cat "$tmp/udp")"

# Look-ups print every address, IPv6 text included.
"$tool" host localhost >"$tmp/host" || fail "host localhost"
grep -q "IPAddress(1): 127.0.0.1" "$tmp/host" || fail "host lists: $(cat "$tmp/host")"
# ---- get with IPv6 addresses in URLs: python3's server and the scripted one on ::1 only ----
mkdir -p "$tmp/web" "$tmp/dl"
echo "over six" >"$tmp/web/f.txt"
web=$(free_port AF_INET6 ::1)
(cd "$tmp/web" && exec /usr/bin/python3 -u -m http.server "$web" --bind ::1) >"$tmp/web.log" 2>&1 &
pids+=($!)
wait_for "$tmp/web.log" "Serving HTTP"
mkfifo "$tmp/scripted.fifo"
/usr/bin/python3 "$(dirname "$0")/servers.py" http ::1 >"$tmp/scripted.fifo" 2>"$tmp/scripted.log" &
pids+=($!)
read -r scripted <"$tmp/scripted.fifo" || fail "servers.py did not start: $(cat "$tmp/scripted.log")"
# get EXPECTED-STATUS ARGS...: the tool's get (30 s at most), stdout to $tmp/out, stderr to $tmp/err.
get() {
  local want=$1 rc=0
  shift
  timeout 30 "$tool" get "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "get $* -> exit $rc, wanted $want: $(cat "$tmp/err")"
}
get 0 "http://[::1]:$web/f.txt"
[ "$(cat "$tmp/out")" = "over six" ] || fail "body over IPv6: $(cat "$tmp/out")"
(cd "$tmp/dl" && get 0 -O "http://[::1]:$web/f.txt")
cmp -s "$tmp/dl/f.txt" "$tmp/web/f.txt" || fail "-O over IPv6"
get 0 "http://[::1]:$scripted/host"
[ "$(cat "$tmp/out")" = "[::1]:$scripted" ] || fail "Host line: $(cat "$tmp/out")"
get 0 -L "http://[::1]:$scripted/moved?code=302&to=http://[::1]:$web/f.txt"
[ "$(cat "$tmp/out")" = "over six" ] || fail "-L to an IPv6 address: $(cat "$tmp/out")"
# Brackets that are not closed, hold no IPv6 address or are followed by junk: usage errors,
# for every scheme; an ftp URL with an address is taken apart like an http one.
for url in "http://[::1" "http://[::1]x/" "https://[127.0.0.1]/" "ftp://[::1]:/f" "ftp://[fe80::1%eth0]/f" "http://::1/"; do
  get 2 "$url"
done
closed=$(free_port AF_INET6 ::1)
get 1 "ftp://[::1]:$closed/f"
grep -q "::1" "$tmp/err" || fail "ftp to an IPv6 address: $(cat "$tmp/err")"

# A name with IPv6 addresses only, and one whose IPv4 address refuses (the server is on ::1
# only): both reach it. The names live in a hosts file mounted for these commands alone,
# which needs a mount namespace (root, and a system that allows it).
{ cat /etc/hosts; echo "::1 v6only.tavsock.test"; echo "127.0.0.1 both.tavsock.test"; echo "::1 both.tavsock.test"; } >"$tmp/hosts"
if unshare -m true 2>/dev/null; then
  for name in v6only both; do
    unshare -m bash -c 'mount --bind "$1" /etc/hosts && exec timeout 30 "$2" get "$3"' _ "$tmp/hosts" "$tool" \
      "http://$name.tavsock.test:$web/f.txt" >"$tmp/out" 2>"$tmp/err" || fail "$name: $(cat "$tmp/err")"
    [ "$(cat "$tmp/out")" = "over six" ] || fail "$name: $(cat "$tmp/out")"
  done
else
  echo "skipped: names with IPv6 addresses (no mount namespace here)"
fi
# ---- FTP: pyftpdlib on ::1 by its bracketed address and by a name with an IPv6 address only ----
mkdir -p "$tmp/ftp"
head -c 100000 /dev/urandom >"$tmp/ftp/f.bin"
mkfifo "$tmp/ftpd.fifo"
/usr/bin/python3 "$(dirname "$0")/servers.py" pyftpd "$tmp/ftp" ::1 >"$tmp/ftpd.fifo" 2>"$tmp/ftpd.log" &
pids+=($!)
read -r ftpport <"$tmp/ftpd.fifo" || fail "pyftpdlib did not start: $(cat "$tmp/ftpd.log")"
# ftp_round URL [PREFIX...]: ls, then get and put in both modes, each run under PREFIX.
ftp_round() {
  local url=$1 mode
  shift
  "$@" timeout 30 "$tool" ls "$url/" >"$tmp/out" 2>"$tmp/err" || fail "ls $url: $(cat "$tmp/err")"
  grep -qx "f.bin" "$tmp/out" || fail "listing of $url: $(cat "$tmp/out")"
  for mode in "" --active; do
    rm -f "$tmp/ftp/up.bin"
    "$@" timeout 30 "$tool" get "$url/f.bin" $mode -o "$tmp/got" 2>"$tmp/err" || fail "get $mode $url: $(cat "$tmp/err")"
    cmp -s "$tmp/got" "$tmp/ftp/f.bin" || fail "get $mode $url: bytes differ"
    "$@" timeout 30 "$tool" put "$tmp/got" "$url/up.bin" $mode 2>"$tmp/err" || fail "put $mode $url: $(cat "$tmp/err")"
    cmp -s "$tmp/got" "$tmp/ftp/up.bin" || fail "put $mode $url: bytes differ"
  done
}
ftp_round "ftp://joe:secret@[::1]:$ftpport"
# The name comes from a name server of our own on 127.0.0.2 that only the tool asks (its
# resolv.conf, mounted for it alone): a hosts file would not do, as it also answers an IPv4
# question for ::1 with 127.0.0.1, where nothing listens.
if unshare -m true 2>/dev/null; then
  mkfifo "$tmp/dns.fifo"
  /usr/bin/python3 "$(dirname "$0")/servers.py" dns6 127.0.0.2 >"$tmp/dns.fifo" 2>"$tmp/dns.log" &
  pids+=($!)
  read -r _ <"$tmp/dns.fifo" || fail "the name server did not start: $(cat "$tmp/dns.log")"
  printf 'nameserver 127.0.0.2\noptions timeout:2 attempts:2\n' >"$tmp/resolv.conf"
  ftp_round "ftp://joe:secret@v6only.tavsock.test:$ftpport" \
    unshare -m sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$tmp/resolv.conf"
else
  echo "skipped: FTP by a name with an IPv6 address only (no mount namespace here)"
fi
echo "tool IPv6 checks passed"
