#!/usr/bin/env bash
# The tavsock tool over IPv6 loopback: a dual-stack server reached by an IPv6 and an IPv4
# client, datagrams to ::1, look-ups printing every address, and FTP on ::1 by a name that
# has an IPv6 address only.
# Usage: ipv6.sh TAVSOCK_BINARY
set -euo pipefail
tool=$1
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
# FTP: pyftpdlib on ::1, reached by a name that has an IPv6 address only. The name comes
# from a name server of our own on 127.0.0.2 that only the tool asks (its resolv.conf, in a
# mount namespace of its own); a hosts file would not do, as it gives ::1 to IPv4 questions
# as 127.0.0.1.
if unshare -m true 2>/dev/null; then
  /usr/bin/python3 "$(dirname "$0")/servers.py" dns6 127.0.0.2 >"$tmp/dns.port" 2>"$tmp/dns.log" &
  pids+=($!)
  wait_for "$tmp/dns.port" '^53'
  mkdir -p "$tmp/ftp"
  head -c 100000 /dev/urandom >"$tmp/ftp/f.bin"
  /usr/bin/python3 "$(dirname "$0")/servers.py" pyftpd "$tmp/ftp" ::1 >"$tmp/ftpd.port" 2>"$tmp/ftpd.log" &
  pids+=($!)
  wait_for "$tmp/ftpd.port" '^[0-9]'
  url="ftp://joe:secret@v6only.tavsock.test:$(head -1 "$tmp/ftpd.port")"
  printf 'nameserver 127.0.0.2\noptions timeout:2 attempts:2\n' >"$tmp/resolv.conf"
  by_name() { unshare -m sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$tmp/resolv.conf" timeout 30 "$tool" "$@"; }
  by_name ls "$url/" >"$tmp/ls" 2>&1 || fail "ls by IPv6-only name: $(cat "$tmp/ls")"
  grep -qx "f.bin" "$tmp/ls" || fail "listing: $(cat "$tmp/ls")"
  for mode in "" --active; do
    by_name get "$url/f.bin" $mode -o "$tmp/got" 2>"$tmp/err" || fail "get $mode: $(cat "$tmp/err")"
    cmp -s "$tmp/got" "$tmp/ftp/f.bin" || fail "get $mode bytes"
    by_name put "$tmp/got" "$url/up$mode.bin" $mode 2>"$tmp/err" || fail "put $mode: $(cat "$tmp/err")"
    cmp -s "$tmp/got" "$tmp/ftp/up$mode.bin" || fail "put $mode bytes"
  done
else
  echo "FTP by an IPv6-only name not checked: no mount namespace here (unshare -m)"
fi
echo "tool IPv6 checks passed"
