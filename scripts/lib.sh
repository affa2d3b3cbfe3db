# Shared by the scripts and the package's test: messages, failure, the usage
# answer, waiting with a deadline, and the editor started in a terminal, a
# line appended and the editor quit. Sourced by bash, after set -euo pipefail.
# A script fails through fail alone; a test of a pipeline's output reads it
# whole (a here-string, or sed rather than head), so that no writer is cut
# off by a reader that quits early and fails the pipeline under pipefail.
# shellcheck shell=bash

# The script's name, for messages.
script_name=${0##*/}

say() { echo "$script_name: $*"; }
pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Answers -h/--help with the usage on standard output (status 0) and any
# other argument with the usage on standard error (status 2). The script
# defines usage().
answer_arguments() {
    case "${1:-}" in
        "") return 0 ;;
        -h | --help)
            usage
            exit 0
            ;;
        *)
            usage >&2
            exit 2
            ;;
    esac
}

# Polls a command until it succeeds or the deadline (seconds) passes.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# The editor's sample text is on the terminal's top rows, or the command
# has ended. Arguments: the tmux socket, the status file.
sample_text_or_ended() {
    [ -s "$2" ] && return 0
    local top
    top=$(tmux -S "$1" capture-pane -p | sed -n '1,3p' | tr '\n' '|') || return 1
    grep -Eq '^1    this is some text to edit *\|2    this is the second line *\|3    and this is the third lol *\|$' <<<"$top"
}

# Shows what the terminal and its output show, ends its server and fails.
# Arguments: the tmux socket, the message.
terminal_failure() {
    say "$2; the terminal shows:"
    tmux -S "$1" capture-pane -p | sed 's/^/| /'
    say "the end of its output:"
    tail -c 4000 "$1.log" | tr -d '\r' | sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tail -n 40
    tmux -S "$1" kill-server 2>/dev/null || true
    fail "$2"
}

# Runs a command that starts tme in an 80x24 tmux terminal on a server of
# its own and waits for the sample text. The command must write its status
# to the status file when it ends. Arguments: the tmux socket, the seconds
# the start may take, the status file, the command.
start_editor_in_terminal() {
    local socket=$1 start_seconds=$2 status_file=$3 command=$4
    rm -f "$status_file"
    # The pane waits until its output is logged, then runs the command.
    env -u TMUX tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 24 cat ||
        fail "tmux did not start"
    tmux -S "$socket" set-option -g remain-on-exit on \; set-option -g history-limit 5000
    tmux -S "$socket" pipe-pane "cat >>'$socket.log'"
    tmux -S "$socket" respawn-pane -k "$command"

    wait_for "$start_seconds" sample_text_or_ended "$socket" "$status_file" ||
        terminal_failure "$socket" "no sample text after $start_seconds s"
    [ ! -s "$status_file" ] ||
        terminal_failure "$socket" "it ended with status $(cat "$status_file") before the editor showed"
}

# The sample text with the appended line below it, and nothing else.
# Argument: the tmux socket.
appended_cleanly() {
    [ "$(tmux -S "$1" capture-pane -p | sed -e 's/ *$//' -e '/^$/d' | tr '\n' '|')" = \
        "1    this is some text to edit|2    this is the second line|3    and this is the third lol|     x|" ]
}

# Appends the line "x" below the sample text in the editor that
# start_editor_in_terminal started, waits until the screen shows it and
# nothing else, and goes back to normal mode. Argument: the tmux socket.
append_line_in_terminal() {
    tmux -S "$1" send-keys i Down Down Down x
    wait_for 30 appended_cleanly "$1" || terminal_failure "$1" "an append did not show as a clean fourth row"
    tmux -S "$1" send-keys Escape
}

# Quits the editor that start_editor_in_terminal started with q, checks the
# status 0 and ends the terminal's server. Arguments: the tmux socket, the
# status file.
quit_editor_in_terminal() {
    local socket=$1 status_file=$2
    tmux -S "$socket" send-keys q
    wait_for 30 test -s "$status_file" || terminal_failure "$socket" "the editor did not end on q"
    [ "$(cat "$status_file")" = 0 ] ||
        terminal_failure "$socket" "the editor ended with status $(cat "$status_file") on q"
    tmux -S "$socket" kill-server 2>/dev/null || true
}
