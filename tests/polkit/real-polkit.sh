#!/usr/bin/env bash
# Whole install cycles against the machine's real polkit: a system bus and polkitd of the test's
# own, the project's policy, one rules file per case, an unprivileged user who runs tallowick
# (TALLOWICK_AUTH=polkit) in a sandbox root, and the real pkcheck, pkexec and pkttyagent.
#
#   tests/polkit/real-polkit.sh [--build-dir DIR]
#
# Cases: the right granted (the install helper and Engine run as root and the new dashboard is
# installed), refused (pkcheck says no), and the password question ended at the agent (pkexec
# refuses). Exit codes: 0 passed, 1 failed, 77 skipped (not root, polkit or D-Bus missing, a
# system bus already running, another run in progress).
#
# Everything it changes on the machine is recorded under /run/tallowick-polkit-test and put
# back when it ends, even on failure; a run that was killed outright is cleaned up by the next.
set -uo pipefail
umask 022

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$repo/build/dev"
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir)
      [ $# -ge 2 ] || { echo "usage: $0 [--build-dir DIR]" >&2; exit 2; }
      build="$2"
      shift 2
      ;;
    *) echo "usage: $0 [--build-dir DIR]" >&2; exit 2 ;;
  esac
done

readonly USER_NAME=tallowick-polkit-test
readonly BASE=/var/lib/tallowick-polkit-test # sandbox roots: root's and 0755 all the way from "/"
readonly STATE=/run/tallowick-polkit-test    # what this run changed, for the clean-up
readonly LOCK=/run/tallowick-polkit-test.lock
readonly BUS_SOCKET=/run/dbus/system_bus_socket
readonly POLKITD=/usr/lib/polkit-1/polkitd
readonly ACTION=org.tallowick.updater.install-dashboard
readonly POLICY_FILE=/usr/share/polkit-1/actions/org.tallowick.updater.policy
readonly RULES_FILE=/etc/polkit-1/rules.d/10-tallowick-polkit-test.rules
readonly LAUNCH_AGENT=/Library/LaunchAgents/cn.com.brenlo.usbswapper.plist
readonly USER_PATH=/usr/local/bin:/usr/bin:/bin

say() { echo "real-polkit: $*"; }
skip() {
  say "SKIPPED: $*"
  exit 77
}
die() {
  say "FAILED: $*"
  [ -n "${work:-}" ] && show_case_files
  exit 1
}

# ---- processes ------------------------------------------------------------------------------

# Waits up to SECONDS for COMMAND to succeed; false when it did not.
wait_until() { # SECONDS COMMAND...
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# A process that has ended but was not reaped yet counts as gone.
alive() { # PID
  local stat
  [ -n "${1:-}" ] || return 1
  read -r stat 2> /dev/null < "/proc/$1/stat" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}
gone() { ! alive "$1"; }

# Ends one process by its id: SIGTERM, then SIGKILL when it is still there after 5 seconds.
# A child of this script is reaped as well.
stop_process() { # PID
  if alive "$1"; then
    kill -TERM "$1" 2>/dev/null
    wait_until 5 gone "$1" || kill -KILL "$1" 2>/dev/null
    wait_until 5 gone "$1"
  fi
  wait "$1" 2>/dev/null
  return 0
}

# The children of a process.
children_of() { # PID
  local stat rest
  for stat in /proc/[0-9]*/stat; do
    read -r rest 2>/dev/null < "$stat" || continue
    rest="${rest##*) }" # after the command name, which may hold blanks
    rest="${rest#* }"   # after the state
    if [ "${rest%% *}" = "$1" ]; then
      stat="${stat#/proc/}"
      echo "${stat%/stat}"
    fi
  done
}

# Every process started in a sandbox root of this test, whoever it runs as: the updater and what
# it starts carry TALLOWICK_ROOT under $BASE, the install helper has "--root" there on its command
# line, and what the test starts as the user carries TALLOWICK_POLKIT_TEST. Matched with bash
# builtins, so that the search never finds itself.
run_processes() {
  local dir pid entry
  local -a words
  for dir in /proc/[0-9]*; do
    pid="${dir#/proc/}"
    [ "$pid" = "$$" ] && continue
    words=()
    mapfile -d '' -t words 2>/dev/null < "$dir/environ"
    mapfile -d '' -t -O "${#words[@]}" words 2>/dev/null < "$dir/cmdline"
    for entry in "${words[@]}"; do
      case "$entry" in
        "TALLOWICK_ROOT=$BASE/"* | "TALLOWICK_POLKIT_TEST=1" | "$BASE/"*)
          echo "$pid"
          break
          ;;
      esac
    done
  done
}

# The command prefix that runs a program as the test user, with only the environment given after
# it (and a marker that lets the clean-up find what was started): "${as_user[@]}" [NAME=VALUE...]
# PROGRAM [ARGUMENT...].
as_user=()
set_user() {
  user_uid=$(id -u "$USER_NAME")
  user_gid=$(id -g "$USER_NAME")
  as_user=(setpriv --reuid="$user_uid" --regid="$user_gid" --init-groups
    env -i PATH="$USER_PATH" LANG=C.UTF-8 TALLOWICK_POLKIT_TEST=1)
}

# ---- putting the machine back -------------------------------------------------------------

# Undoes what the records under $STATE say this run (or an earlier one that was killed) did.
# Each step runs whatever the others did.
clean_up() {
  [ -d "$STATE" ] || return 0
  local pid _
  # What runs in the sandbox roots: the updater, pkexec's helper and Engine, the agent, the
  # swapper daemon. The swapper daemon is stopped as its tools would, then everything left.
  if id "$USER_NAME" > /dev/null 2>&1; then
    set_user
    local root
    for root in "$BASE"/*/; do
      root="${root%/}"
      if [ -x "$root/bin/launchctl" ] && [ -f "$root$LAUNCH_AGENT" ]; then
        timeout 15 "${as_user[@]}" "$root/bin/launchctl" unload "$root$LAUNCH_AGENT" > /dev/null 2>&1
      fi
    done
  fi
  for _ in 1 2 3; do
    local -a left=()
    mapfile -t left < <(run_processes)
    [ "${#left[@]}" -eq 0 ] && break
    for pid in "${left[@]}"; do stop_process "$pid"; done
  done
  # polkitd and the bus, each only when it still runs the program that was started.
  if [ -f "$STATE/polkitd.pid" ]; then
    pid=$(cat "$STATE/polkitd.pid")
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$POLKITD" ] && stop_process "$pid"
  fi
  if [ -f "$STATE/bus.pid" ]; then
    pid=$(cat "$STATE/bus.pid")
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
      */dbus-daemon) stop_process "$pid" ;;
    esac
    # dbus-daemon removes its socket when it ends in order; not when it was killed.
    rm -f "$BUS_SOCKET"
  fi
  [ -f "$STATE/run-dbus" ] && rmdir /run/dbus 2>/dev/null
  [ -f "$STATE/rules" ] && rm -f "$RULES_FILE"
  [ -f "$STATE/policy" ] && rm -f "$POLICY_FILE"
  [ -f "$STATE/base" ] && rm -rf "$BASE"
  if [ -f "$STATE/user" ] && id "$USER_NAME" > /dev/null 2>&1; then
    userdel "$USER_NAME" || say "could not remove the user $USER_NAME"
  fi
  rm -rf "$STATE"
}

on_exit() {
  local status=$?
  clean_up
  rm -f "$LOCK"
  exit "$status"
}

# ---- before anything changes --------------------------------------------------------------

[ "$(id -u)" -eq 0 ] || skip "it runs as root only (it starts a system bus and polkitd and adds a user)"
for program in dbus-daemon dbus-send "$POLKITD" pkexec pkcheck pkaction pkttyagent \
  useradd userdel setpriv script stty flock timeout; do
  command -v "$program" > /dev/null || skip "$program is not installed (scripts/bootstrap installs it)"
done
[ -u "$(command -v pkexec)" ] || skip "pkexec is not setuid root"
[ -d /etc/polkit-1/rules.d ] || skip "/etc/polkit-1/rules.d is missing"

exec 9> "$LOCK"
flock -n 9 || skip "another run of this test is in progress"
trap on_exit EXIT
trap 'exit 1' INT TERM HUP

if [ -d "$STATE" ]; then
  say "putting back what an interrupted earlier run left"
  clean_up
fi

if [ -S "$BUS_SOCKET" ] &&
  timeout 5 dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId > /dev/null 2>&1; then
  skip "a system bus already serves $BUS_SOCKET; this test starts its own and leaves a running one alone"
fi
[ -e "$POLICY_FILE" ] && skip "$POLICY_FILE is already installed; the test's own policy would replace it"
if root_entry=$(getent shadow root) && [ -z "$(echo "$root_entry" | cut -d: -f2)" ]; then
  skip "root has an empty password: the agent would never be asked for one"
fi

helper="$(readlink -f "$build/libexec/tallowick/tallowick-install-helper" 2>/dev/null)"
built_policy="$build/share/polkit-1/actions/org.tallowick.updater.policy"
for built in "$build/bin/tallowick" "$build/bin/dashboard" "$build/bin/Engine" "$helper"; do
  [ -x "$built" ] || die "$built is not built"
done
[ -f "$built_policy" ] || die "$built_policy is not built"

# ---- the machine's changes, each recorded before it is made -------------------------------

mkdir -m 0700 "$STATE"

# The user.
if id "$USER_NAME" > /dev/null 2>&1; then
  say "reusing the user $USER_NAME"
else
  touch "$STATE/user"
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin --comment "Tallowick polkit test" "$USER_NAME" ||
    die "useradd $USER_NAME failed"
fi
set_user
[ "$user_uid" -ne 0 ] || die "$USER_NAME is root"
if ! "${as_user[@]}" test -x "$build/bin/tallowick" ||
  ! "${as_user[@]}" test -r "$build/lib/libAgent.so"; then
  skip "the build folder $build cannot be reached by another user (a folder on its way is private)"
fi

# The policy, naming the build's helper: pkexec finds the action by the program it runs.
touch "$STATE/policy"
sed "s|\(<annotate key=\"org.freedesktop.policykit.exec.path\">\)[^<]*|\1$helper|" \
  "$built_policy" > "$POLICY_FILE" || die "cannot write $POLICY_FILE"
chmod 0644 "$POLICY_FILE"
grep -q ">$helper</annotate>" "$POLICY_FILE" || die "the policy's exec.path could not be set"

# The rules for each case, rewritten before it.
touch "$STATE/rules"
write_rules() { # YES|NO|AUTH_ADMIN
  cat > "$RULES_FILE.new" << EOF
// Written by Tallowick's polkit test; removed when it ends.
polkit.addAdminRule(function(action, subject) {
    if (action.id == "$ACTION")
        return ["unix-user:0"];
});
polkit.addRule(function(action, subject) {
    if (action.id == "$ACTION" && subject.user == "$USER_NAME")
        return polkit.Result.$1;
});
EOF
  chmod 0644 "$RULES_FILE.new"
  mv -f "$RULES_FILE.new" "$RULES_FILE"
}
write_rules NO

# The system bus, on the standard socket: pkexec is setuid and takes no other address.
if [ ! -d /run/dbus ]; then
  touch "$STATE/run-dbus"
  mkdir -m 0755 /run/dbus
fi
cat > "$STATE/bus.conf" << 'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<!-- A system bus for Tallowick's polkit test: the standard socket, the services' own policies,
     no activation (polkitd is started by the test). -->
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
EOF
dbus-daemon --config-file="$STATE/bus.conf" --nofork --nopidfile --nosyslog \
  > "$STATE/bus.log" 2>&1 < /dev/null 9>&- &
echo $! > "$STATE/bus.pid"
bus_answers() {
  dbus-send --system --print-reply --reply-timeout=1000 --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId > /dev/null 2>&1
}
wait_until 10 bus_answers || die "the system bus did not start: $(cat "$STATE/bus.log")"

# polkitd (it gives up root for the polkitd user itself). Root is always authorized: a definite
# answer to root's own check says it serves.
"$POLKITD" --no-debug > "$STATE/polkitd.log" 2>&1 < /dev/null 9>&- &
echo $! > "$STATE/polkitd.pid"
polkit_answers() { pkcheck --action-id org.freedesktop.policykit.exec --process $$ > /dev/null 2>&1; }
wait_until 15 polkit_answers || die "polkitd did not answer: $(cat "$STATE/polkitd.log")"
policy_loaded() { pkaction --action-id "$ACTION" --verbose 2>&1 | grep -qF -- "-> $helper"; }
wait_until 10 policy_loaded ||
  die "polkitd does not know $ACTION with the build's helper: $(pkaction --action-id "$ACTION" --verbose 2>&1)"

# The sandbox roots: one laid out by scripts/sandbox, copied for each case.
touch "$STATE/base"
rm -rf "$BASE"
mkdir -m 0755 "$BASE"
"$repo/scripts/sandbox" --build-dir "$build" "$BASE/template" > "$STATE/sandbox.log" 2>&1 ||
  die "scripts/sandbox failed: $(cat "$STATE/sandbox.log")"

# ---- one case ---------------------------------------------------------------------------

# What the user writes in a root, and nothing more: the download folder, tmp/ (the message
# socket, the running-application locks, Engine's journal), the logs, the swapper daemon's pid
# file and the simulated modem. The root, System/Library/ModemList with the updater's
# configuration, var/ and var/lib/ (where the helper makes its private folder) and Applications/
# stay root's: the helper trusts that configuration only when nobody else can change it, and
# only Engine, as root, installs the dashboard.
give_the_user_what_it_writes() { # ROOT
  local root=$1 folder
  chown -R root:root "$root"
  chmod 0755 "$root" "$root/System" "$root/System/Library" "$root/System/Library/ModemList" \
    "$root/System/Library/ModemList/Update" "$root/var" "$root/Applications"
  chmod 0644 "$root/System/Library/ModemList/Update/UpdateCfg.plist"
  mkdir -p "$root/var/lib"
  chmod 0755 "$root/var/lib"
  for folder in tmp System/Library/Auto_Update var/log var/run var/tallowick/modem; do
    mkdir -p "$root/$folder"
    chown -R "$user_uid:$user_gid" "$root/$folder"
  done
}

installed_dashboard() { # ROOT
  sed -n '/CFBundleShortVersionString/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' \
    "$1/Applications/Dashboard.app/Contents/Info.plist" 2> /dev/null
}

published_dashboard() { # ROOT
  sed -n 's/.*Filename="CMUpdatePackage.zip" Version="\([^"]*\)".*/\1/p' \
    "$1/srv/update/QV210/Description.xml"
}

# The scripted user: offer, Next, the dashboard alone, Update; then either OK on the
# re-insert-modem sheet and OK (the installation ran), or OK once the cycle ended without it.
pilot() { # installs|ends-without
  printf '%s\n' 'wait ^m_UpdateInfoWnd front$' 'click m_InfoNextBtn' \
    'table m_PackageListView click 1 checkstate' 'click m_UpdateBtn'
  if [ "$1" = installs ]; then
    printf '%s\n' 'wait ^m_ReInsertModemWnd sheet begin on=m_UpdateWnd$ 60' 'click m_ReInsertModemOK' \
      'wait ^m_ReInsertModemWnd sheet end$' 'click m_OKCancelBtn'
  else
    printf '%s\n' 'wait ^m_OKCancelBtn title="OK" enabled=1$ 60' 'click m_OKCancelBtn'
  fi
}

# The answer polkit gives the user's own process, as pkcheck's exit code: 0 yes, 1 no, 2 with a
# password.
user_check_is() { # EXIT_CODE
  timeout 10 "${as_user[@]}" sh -c "exec pkcheck --action-id $ACTION --process \$\$" > /dev/null 2>&1
  [ $? -eq "$1" ]
}

agent_pid() { children_of "$agent_script" | head -n 1; }

# The agent has shown the password question and is reading the answer (echo off on its
# terminal).
agent_asks() {
  grep -q 'Password:' "$work/agent.out" 2> /dev/null || return 1
  local agent terminal
  agent=$(agent_pid)
  [ -n "$agent" ] || return 1
  terminal=$(readlink "/proc/$agent/fd/0" 2> /dev/null) || return 1
  stty -a -F "$terminal" 2> /dev/null | grep -qw -- '-echo'
}

# What a case left to read, for a failure's report.
show_case_files() {
  if [ -f "$work/log" ]; then
    say "  last lines of tallowick's log:"
    tail -n 25 "$work/log" | sed 's/^/    /'
  fi
  if [ -f "$work/trace" ]; then
    say "  last lines of the trace:"
    grep -v '^m_ElapseTime ' "$work/trace" | tail -n 15 | sed 's/^/    /'
  fi
  if [ -f "$work/agent.out" ]; then
    say "  the agent's terminal:"
    sed 's/^/    /' "$work/agent.out"
  fi
}

work=""
failures=0
case_failed=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    say "  ok: $what"
  else
    say "  NOT SO: $what"
    case_failed=1
  fi
}
has() { grep -Eq -- "$2" "$1" 2> /dev/null; }
lacks() { ! grep -Eq -- "$2" "$1" 2> /dev/null; }
owned_by_root() { [ "$(stat -c %u "$1" 2> /dev/null)" = 0 ]; }
user_cannot_write() { ! "${as_user[@]}" test -w "$1"; }

updated_text=$(sed -n 's/^"CM_UPDATER_UPDATESUCCESS" = "\(.*\)";$/\1/p' \
  "$repo/updater/resources/lang/en.strings")
[ -n "$updated_text" ] || die "no English text for CM_UPDATER_UPDATESUCCESS"

run_case() { # NAME RULE PKCHECK_EXIT_CODE
  local name=$1 rule=$2 expected_check=$3
  local root="$BASE/$name"
  work="$BASE/$name-work"
  case_failed=0
  say "case $name (rules: $rule)"

  cp -a "$BASE/template" "$root"
  give_the_user_what_it_writes "$root"
  mkdir -m 0700 "$work"
  chown "$user_uid:$user_gid" "$work"
  if [ "$rule" = YES ]; then pilot installs; else pilot ends-without; fi > "$work/pilot"
  chmod 0644 "$work/pilot"

  write_rules "$rule"
  wait_until 15 user_check_is "$expected_check" ||
    die "polkit did not take the rules (pkcheck for the user does not exit $expected_check)"

  local old new
  old=$(installed_dashboard "$root")
  new=$(published_dashboard "$root")

  # tallowick as the user, in a session of its own (no terminal a textual agent could take).
  setsid "${as_user[@]}" LANGUAGE=en TALLOWICK_ROOT="$root" TALLOWICK_AUTH=polkit \
    TALLOWICK_UI=headless TALLOWICK_TRACE="$work/trace" TALLOWICK_PILOT="$work/pilot" "$build/bin/tallowick" \
    > "$work/stdout" 2> "$work/log" < /dev/null 9>&- &
  local program=$!
  wait_until 15 has "$work/trace" '^application ready' || die "tallowick did not start: $(cat "$work/log")"
  # setsid, setpriv and env each hand over to the next under the same process id.
  [ "$(cat "/proc/$program/comm" 2> /dev/null)" = tallowick ] || die "process $program is not tallowick"

  agent_script=""
  if [ "$rule" = AUTH_ADMIN ]; then
    # pkttyagent for tallowick's process (pkexec asks for its parent), as the user, on a
    # terminal of its own; its input is the fifo this script holds open until the question.
    mkfifo -m 0600 "$work/agent.in"
    mkfifo -m 0600 "$work/agent.ready"
    chown "$user_uid:$user_gid" "$work/agent.ready"
    exec 8<> "$work/agent.in"
    "${as_user[@]}" TERM=dumb script -q -e -c \
      "ulimit -c 0; exec pkttyagent --notify-fd 3 --process $program 3> $work/agent.ready" /dev/null \
      < "$work/agent.in" > "$work/agent.out" 2>&1 8>&- 9>&- &
    agent_script=$!
    # The agent closes its end of the fifo once it is registered.
    timeout 10 cat "$work/agent.ready" > /dev/null
    alive "$agent_script" || die "pkttyagent did not register: $(cat "$work/agent.out")"
  fi

  # The dashboard's manual request for a plugged QV210, as the user.
  timeout 30 "${as_user[@]}" TALLOWICK_ROOT="$root" "$build/bin/dashboard" update --mode 1 \
    --device QV210 --device-state true --fw 21.100.00.00.00 --ui 16.001.00.00.00 \
    > "$work/dashboard.out" 2>&1 ||
    die "the dashboard's request was not delivered: $(cat "$work/dashboard.out")"

  if [ -n "$agent_script" ]; then
    wait_until 60 agent_asks || die "the agent was not asked for a password: $(cat "$work/agent.out")"
    # The person at the agent's terminal answers nothing: its input ends (script passes the
    # end on to the terminal as Ctrl-D).
    exec 8>&-
    wait_until 15 gone "$agent_script"
    stop_process "$agent_script"
  fi

  local exit_code=""
  if wait_until 90 gone "$program"; then
    wait "$program"
    exit_code=$?
  else
    stop_process "$program"
  fi
  timeout 15 "${as_user[@]}" "$root/bin/launchctl" unload "$root$LAUNCH_AGENT" > /dev/null 2>&1

  case "$name" in
    granted)
      check "tallowick ended with exit code 0" [ "$exit_code" = 0 ]
      check "pkexec was started" has "$work/log" 'Tallowick:AuthStartEngine result: 0$'
      check "pkexec's helper ran Engine from its private folder" \
        has "$work/log" "tallowick-install-helper\[[0-9]+\]: started $root/var/lib/tallowick/install-.*/Engine -u"
      check "the helper's private folder is root's" owned_by_root "$root/var/lib/tallowick"
      check "Engine ran as root (its journal is root's)" owned_by_root "$root/tmp/tallowick/engine.log"
      check "Engine was started with -u" has "$root/tmp/tallowick/engine.log" 'started with arguments: -u'
      check "Engine's reports reached the window" \
        has "$work/trace" "^m_ProcessInfoView text=\".*${updated_text//./\\.}\"$"
      check "the installed dashboard is the new one ($new, was $old)" \
        [ "$(installed_dashboard "$root")" = "$new" ]
      check "the user could not have installed it (Applications/ is not the user's to write)" \
        user_cannot_write "$root/Applications"
      check "no refusal in the log" lacks "$work/log" 'Authorization failed'
      ;;
    refused)
      check "tallowick ended with exit code 0 after OK" [ "$exit_code" = 0 ]
      check "the log says the right was refused (-60005)" \
        has "$work/log" '\] Authorization failed with :-60005$'
      check "pkexec was never started" lacks "$work/log" 'AuthStartEngine result'
      check "no sheet came" lacks "$work/trace" 'sheet begin'
      check "the install helper did not run" [ ! -e "$root/var/lib/tallowick" ]
      check "Engine did not run" [ ! -e "$root/tmp/tallowick/engine.log" ]
      check "the old dashboard is still installed ($old)" [ "$(installed_dashboard "$root")" = "$old" ]
      ;;
    cancelled)
      check "tallowick ended with exit code 0 after OK" [ "$exit_code" = 0 ]
      check "the agent asked for root's password for $ACTION" \
        has "$work/agent.out" "AUTHENTICATING FOR $ACTION"
      check "the agent asked as root, the administrator the rules name" \
        has "$work/agent.out" 'Authenticating as: root'
      check "pkexec was started" has "$work/log" 'Tallowick:AuthStartEngine result: 0$'
      # pkttyagent ends on the end of its input without answering polkit (it aborts), so polkit
      # refuses rather than reporting a dismissed dialog: pkexec exits 127, not 126.
      check "the log says the right was refused (-60005)" \
        has "$work/log" '\] Authorization failed with :-60005$'
      check "no sheet came" lacks "$work/trace" 'sheet begin'
      check "the install helper did not run" [ ! -e "$root/var/lib/tallowick" ]
      check "Engine did not run" [ ! -e "$root/tmp/tallowick/engine.log" ]
      check "the old dashboard is still installed ($old)" [ "$(installed_dashboard "$root")" = "$old" ]
      ;;
  esac

  if [ "$case_failed" -ne 0 ]; then
    failures=$((failures + 1))
    show_case_files
  fi
  work=""
}

# name       the rules' answer for the user   pkcheck's exit code for it
cases=(
  "granted    YES                              0"
  "refused    NO                               1"
  "cancelled  AUTH_ADMIN                       2"
)
for entry in "${cases[@]}"; do
  read -r name rule answer <<< "$entry"
  run_case "$name" "$rule" "$answer"
done

if [ "$failures" -ne 0 ]; then
  say "FAILED: $failures of ${#cases[@]} cases"
  exit 1
fi
say "all ${#cases[@]} cases passed"
