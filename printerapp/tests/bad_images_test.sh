#!/bin/bash
# PNG and JPEG documents that cannot be printed: cut short, corrupt, not
# images at all, of a kind the printer cannot print, or declaring a size
# far beyond any label (a decompression bomb).  Each job ends aborted soon
# after its document has arrived, with the reason in its state message and
# one line in the log; the printer gets nothing of it; the server is idle
# again, has not taken memory of the declared size, and prints the next job.
#   APP TSPL_TOOL IMAGE_TOOL in the environment.
. "$(dirname "$0")/harness.sh"

app_start || finish
OUT="$WORK/out"
app_add_printer lab "file://$OUT" || finish

D="$WORK/docs"
mkdir -p "$D"
"$IMAGE_TOOL" png rgb8 "$D/good.png"
"$IMAGE_TOOL" png g8 "$D/big.png" 1024 1024
"$IMAGE_TOOL" jpeg ycc "$D/good.jpg" 1024 1024
"$IMAGE_TOOL" jpeg progressive "$D/prog.jpg" 1024 1024
"$IMAGE_TOOL" png g8 "$D/interlaced.png" 1024 1024 0 interlace
# cut_at FILE SHARE OUT: the first SHARE percent of FILE.
cut_at() { head -c $(($(stat -c %s "$1") * $2 / 100)) "$1" >"$3"; }
cut_at "$D/big.png" 60 "$D/cut.png"
cut_at "$D/interlaced.png" 60 "$D/cut-interlaced.png"
cut_at "$D/good.jpg" 60 "$D/cut.jpg"
cut_at "$D/prog.jpg" 60 "$D/cut-progressive.jpg"
# corrupt: bytes in the middle of the image data overwritten (a PNG's check
# sum fails; a JPEG meets a marker inside its coded data).
corrupt() {
  cp "$1" "$2"
  printf '\377\320\377\320\001\002\003\004\005\006\007\010' |
    dd of="$2" bs=1 seek=$(($(stat -c %s "$1") / 2)) conv=notrunc status=none
}
corrupt "$D/big.png" "$D/corrupt.png"
corrupt "$D/good.jpg" "$D/corrupt.jpg"
: >"$D/empty.png"
# Not images: text under an image type.
seq 1 2000 >"$D/garbage.png"
seq 1 2000 >"$D/garbage.jpg"
"$IMAGE_TOOL" jpeg two "$D/two.jpg"
"$IMAGE_TOOL" patch "$D/good.png" "$D/huge.png" 60000 60000
"$IMAGE_TOOL" patch "$D/good.jpg" "$D/huge.jpg" 60000 60000
# Within the largest width and height, but of 256 million pixels.
"$IMAGE_TOOL" patch "$D/big.png" "$D/bomb.png" 16000 16000
"$IMAGE_TOOL" patch "$D/prog.jpg" "$D/bomb.jpg" 16000 16000

# ended_within JOB-ID SECONDS: waits until the job has ended, at most that
# long; prints its job-state (or the state it is still in).
ended_within() {
  local i state
  for i in $(seq 1 $(($2 * 10))); do
    state=$(job_status lab "$1")
    case ${state%% *} in canceled | aborted | completed) break ;; esac
    sleep 0.1
  done
  echo "${state%% *}"
}

# cpu_ticks: the server's user and system time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$APP_PID/stat"; }
# peak_kib: the most memory the server has held, in KiB.
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$APP_PID/status"; }

# A good job first, so that the server has held what printing takes.
id=$(ipp_print lab "$D/good.jpg" image/jpeg first)
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "first: not completed"
peak_before=$(peak_kib)

# NAME FORMAT WHAT-THE-MESSAGE-SAYS
cases=(
  cut.png:image/png:"cannot be read"
  cut-interlaced.png:image/png:"cannot be read"
  cut.jpg:image/jpeg:"cannot be read"
  cut-progressive.jpg:image/jpeg:"cannot be read"
  corrupt.png:image/png:"cannot be read"
  corrupt.jpg:image/jpeg:"cannot be read"
  garbage.png:image/png:"not a PNG image"
  garbage.jpg:image/jpeg:"not a JPEG image"
  two.jpg:image/jpeg:"colour space cannot be printed"
  huge.png:image/png:"too large to print"
  huge.jpg:image/jpeg:"too large to print"
  bomb.png:image/png:"too large to print"
  bomb.jpg:image/jpeg:"too large to print"
)
for c in "${cases[@]}"; do
  IFS=: read -r file format says <<<"$c"
  name=bad-${file//./-}
  id=$(ipp_print lab "$D/$file" "$format" "$name")
  if [ -z "$id" ]; then
    fail "$name: not accepted"
    continue
  fi
  # (The product ends such a job within a second of its data: a generous
  # bound here.)
  state=$(ended_within "$id" 10)
  if [ "$state" != aborted ]; then
    fail "$name: job '$state' after 10 s, not aborted"
    continue
  fi
  message=$(job_message lab "$id")
  [[ $message == *"$says"* ]] || fail "$name: job-state-message '$message', not '$says'"
  lines=$(grep -c "\[Job $id\] .*$says" "$WORK/log")
  [ "$lines" = 1 ] || fail "$name: $lines lines in the log saying '$says'"
  [ -s "$OUT/$name.prn" ] && fail "$name: the printer got $(stat -c %s "$OUT/$name.prn") bytes"
done

# An empty document never reaches the printer's filters: PAPPL refuses a
# Print-Job without data.
for format in image/png image/jpeg; do
  name=empty-${format#image/}
  IPP_LOG="$WORK/$name.out" ipp_print lab "$D/empty.png" "$format" "$name" >/dev/null
  grep -q 'status-code = client-error-bad-request (No file in request.)' "$WORK/$name.out" ||
    fail "$name: Print-Job not refused as without data"
done

# The server is idle again: less than a tenth of a CPU over two seconds (a
# job caught in a loop takes all of one).
before=$(cpu_ticks)
sleep 2
used=$(($(cpu_ticks) - before))
ticks=$(getconf CLK_TCK)
[ "$used" -lt $((ticks * 2 / 10)) ] || fail "the server used $used of $((ticks * 2)) ticks while idle"
# None of the large declared sizes was allocated (each would take hundreds of
# MiB): the server's peak is near what the good job took.
peak_after=$(peak_kib)
[ $((peak_after - peak_before)) -lt 32768 ] ||
  fail "the server's peak memory grew from $peak_before to $peak_after KiB"

# The next job prints.
id=$(ipp_print lab "$D/good.png" image/png next "ATTR keyword media om_50x30-label_50x30mm" \
  "ATTR keyword print-scaling none")
[ "$(ipp_wait_job lab "$id")" = completed ] || fail "next: not completed"
"$TSPL_TOOL" png "$OUT/next.prn" "$WORK/next.label.png" && "$IMAGE_TOOL" check "$WORK/next.label.png" 399 239 ||
  fail "next: not the label of its document"

finish
