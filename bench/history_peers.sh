#!/usr/bin/env bash
# The history beside InfluxDB and Prometheus (scripts/bench): the same records of one simulated
# unit at 10 s over DAYS days (default 3), drifting and steady, kept three ways, each measured
# by the disk blocks its data folder takes (du; InfluxDB's series file is allocated sparsely):
#   kvhost's history database, as kv_history_bench generate writes it (as the poller stores);
#   Debian's influxd (1.x, TSM), the records as kvhost's --influx writes them (line protocol)
#     posted to its /write, measured once its cache is written out and its files compacted
#     in full (cold after 5 s);
#   Debian's Prometheus (TSDB), the samples kvhost's /metrics serves after each cycle at each
#     cycle's time, put into blocks by promtool's backfill (scraping three days takes three
#     days) and measured once Prometheus has compacted them itself (it does so within about a
#     minute of starting).
# Each peer is started on loopback (free ports) in WORK, and stopped by its PID after.
#   bench/history_peers.sh BUILD WORK [DAYS]
# prints one line per figure: "history beside its peers, WHAT|value|unit|limit".
set -euo pipefail
build=$1
work=$2
days=${3:-3}
generate=$build/bench/kv_history_bench
records=$((days * 8640))
rm -rf "$work"
mkdir -p "$work"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

blocks_of() {
  du -s -B1 "$@" | awk '{ n += $1 } END { print n }'
}

# peak_kib PID: the most resident memory the process had.
peak_kib() {
  awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# kvhost_bytes NAME FLAGS...
kvhost_bytes() {
  local file=$work/$1.db
  shift
  "$generate" generate "$file" 1 "$days" "$@"
  blocks_of "$file" "$file-wal"
}

# influx_bytes NAME FLAGS...: the bytes, then influxd's peak memory, on one line.
influx_bytes() {
  local dir=$work/influx-$1 port rpc pid
  shift
  mkdir -p "$dir"
  "$generate" lines "$dir/records.lp" "$days" "$@"
  port=$(free_port)
  rpc=$(free_port)
  cat >"$dir/influxdb.conf" <<EOF
reporting-disabled = true
bind-address = "127.0.0.1:$rpc"
[meta]
  dir = "$dir/meta"
[data]
  dir = "$dir/data"
  wal-dir = "$dir/wal"
  cache-snapshot-write-cold-duration = "2s"
  compact-full-write-cold-duration = "5s"
  query-log-enabled = false
[http]
  bind-address = "127.0.0.1:$port"
  log-enabled = false
  max-body-size = 0
[monitor]
  store-enabled = false
[continuous_queries]
  enabled = false
EOF
  influxd -config "$dir/influxdb.conf" >"$dir/influxd.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/ping" 2>/dev/null | grep -q 204 && break
    sleep 0.1
  done
  curl -s -f -XPOST "http://127.0.0.1:$port/query" --data-urlencode "q=CREATE DATABASE bench" \
    >/dev/null
  split -l 5000 "$dir/records.lp" "$dir/part."
  for part in "$dir"/part.*; do
    curl -s -f -XPOST "http://127.0.0.1:$port/write?db=bench&precision=s" --data-binary "@$part"
  done
  rm -f "$dir"/part.* "$dir/records.lp"
  # Written out and compacted: one TSM file per shard, the journal empty; at most two minutes.
  local size=0 previous=-1
  for _ in $(seq 24); do
    sleep 5
    size=$(blocks_of "$dir/data" "$dir/wal")
    [ "$size" = "$previous" ] && break
    previous=$size
  done
  local memory
  memory=$(peak_kib "$pid")
  stop "$pid"
  echo "$(blocks_of "$dir/data" "$dir/wal" "$dir/meta") $memory"
}

# prometheus_bytes NAME FLAGS...: the bytes, then Prometheus' peak memory, on one line.
prometheus_bytes() {
  local dir=$work/prometheus-$1 pid
  shift
  mkdir -p "$dir/data"
  "$generate" openmetrics "$dir/samples.om" "$days" "$@"
  promtool tsdb create-blocks-from openmetrics "$dir/samples.om" "$dir/data" >/dev/null
  rm -f "$dir/samples.om"
  printf 'global:\n  scrape_interval: 1h\nscrape_configs: []\n' >"$dir/prometheus.yml"
  prometheus --config.file="$dir/prometheus.yml" --storage.tsdb.path="$dir/data" \
    --storage.tsdb.retention.time=100y --web.listen-address="127.0.0.1:$(free_port)" \
    >"$dir/prometheus.log" 2>&1 &
  pid=$!
  # Compacted once the count of blocks has fallen and held still for 20 s; at most 4 minutes.
  local first blocks previous=-1 still=0
  first=$(find "$dir/data" -maxdepth 1 -name '01*' | wc -l)
  for _ in $(seq 48); do
    sleep 5
    blocks=$(find "$dir/data" -maxdepth 1 -name '01*' | wc -l)
    if [ "$blocks" -lt "$first" ] && [ "$blocks" = "$previous" ]; then
      still=$((still + 1))
      [ "$still" -ge 4 ] && break
    else
      still=0
    fi
    previous=$blocks
  done
  local memory
  memory=$(peak_kib "$pid")
  stop "$pid"
  echo "$(blocks_of "$dir/data") $memory"
}

# figures NAME FLAGS...: the three side by side for one unit, drifting or steady.
figures() {
  local name=$1 ours influx prometheus
  shift
  ours=$(kvhost_bytes "$name" "$@")
  read -r influx influx_memory < <(influx_bytes "$name" "$@")
  read -r prometheus prometheus_memory < <(prometheus_bytes "$name" "$@")
  per() { awk -v b="$1" -v n="$records" 'BEGIN { printf "%.0f", b / n }'; }
  local label="history beside its peers, a $name unit, $days days at 10 s"
  echo "$label: kvhost's history database|$(per "$ours")|B per record|-1"
  echo "$label: influxd (TSM, compacted)|$(per "$influx")|B per record|-1"
  echo "$label: Prometheus (TSDB blocks, compacted)|$(per "$prometheus")|B per record|-1"
  echo "$label: kvhost's bytes, of the smaller of theirs|$(awk -v a="$ours" -v b="$influx" \
    -v c="$prometheus" 'BEGIN { m = b < c ? b : c; printf "%.0f", 100 * a / m }')|%|100"
  echo "$label: influxd's peak memory|$influx_memory|KiB|-1"
  echo "$label: Prometheus' peak memory|$prometheus_memory|KiB|-1"
}

# The two units side by side, each in a folder of its own.
figures drifting >"$work/drifting.txt" &
drifting=$!
figures steady --steady >"$work/steady.txt" &
steady=$!
wait "$drifting"
wait "$steady"
cat "$work/drifting.txt" "$work/steady.txt"
