# fish completion for zqv, installed as share/fish/vendor_completions.d/zqv.fish.

# The command words typed so far, one a line. Options may stand anywhere, so
# they and the values of those that take one are left out.
function __zqv_words
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l skip 0
    for token in $tokens
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $token
            case --api-url --cleanup --timeout --name --radio-source --core
                set skip 1
            case '--*'
            case '*'
                printf '%s\n' $token
        end
    end
end

function __zqv_needs_command
    test (count (__zqv_words)) -eq 0
end

# True when exactly the given command word has been typed.
function __zqv_using -a command
    set -l words (__zqv_words)
    test (count $words) -eq 1; and test "$words[1]" = $command
end

# True when the next word is a deployment id.
function __zqv_needs_id
    set -l words (__zqv_words)
    test (count $words) -eq 2; or return 1
    switch "$words[1] $words[2]"
        case 'deployments show' 'deployments logs' 'deployments events' 'deployments stop' \
            'deployments destroy' 'deployments resume' 'operations wait' 'attach run'
            return 0
    end
    return 1
end

function __zqv_creating
    set -l words (__zqv_words)
    test "$words[1]" = deploy; or test "$words[1] $words[2]" = "deployments create"
end

# Reads `zqv deployments --json` and prints one line per deployment: its id,
# a tab, its name and its status ("lab, Ready"). The same program as in the
# bash and zsh completions, with every backslash doubled (fish reads \\ in
# single quotes as one): a change goes into all three.
set -g __zqv_ids_awk '
function text(line) { sub(/^"[^"]*": "/, "", line); sub(/",?$/, "", line); return line }
function plain(s) {
    gsub(/\\\\u003c/, "<", s); gsub(/\\\\u003e/, ">", s); gsub(/\\\\u0026/, "\\\\&", s)
    gsub(/\\\\"/, "\\"", s); gsub(/\\\\\\\\/, "\\\\", s); return s
}
{
    line = $0; sub(/^[ \\t]+/, "", line)
    if (line ~ /^[]}]/) {
        if (depth == 3 && list && id != "" && id !~ /\\\\/) {
            about = name; if (label != "") about = about (about == "" ? "" : ", ") label
            print id "\\t" plain(about)
        }
        if (depth == 3) { id = ""; name = ""; label = "" }
        if (depth == 2) list = 0
        depth--
        next
    }
    if (depth == 1 && line == "\\"deployments\\": [") list = 1
    if (depth == 3 && line ~ /^"id": "/) id = text(line)
    if (depth == 3 && line ~ /^"name": "/) name = text(line)
    if (depth == 4 && lifecycle && line ~ /^"label": "/) label = text(line)
    if (line ~ /[[{]$/) { depth++; if (depth == 4) lifecycle = (line == "\\"lifecycle\\": {") }
}'

# The ids of the user's deployments with their names and statuses, from the
# service an --api-url on the line names, with only the token stored for that
# service (ZQV_API_TOKEN is left out there, so a pasted line cannot carry it
# to an address of its choosing). Completion must never hang or
# print errors, so the lookup runs only when `timeout` (or GNU coreutils'
# `gtimeout`, as Homebrew names it) can bound it, with closed input and
# without stderr; a missing token or an unreachable service simply offers
# nothing.
function __zqv_deployment_ids
    set -l bound
    if command -q timeout
        set bound timeout
    else if command -q gtimeout
        set bound gtimeout
    else
        return 0
    end
    command -q zqv; or return 0
    # The last --api-url on the line counts, as a repeated one does.
    set -l tokens (commandline -opc)
    set -l api
    for i in (seq (count $tokens))
        if test "$tokens[$i]" = --api-url; and test $i -lt (count $tokens)
            set api --api-url $tokens[(math $i + 1)]
        end
    end
    set -lx ZQV_API_TOKEN $ZQV_API_TOKEN
    set -q api[1]; and set ZQV_API_TOKEN ''
    $bound 3 zqv $api deployments --json </dev/null 2>/dev/null | awk $__zqv_ids_awk
end

complete -c zqv -f

complete -c zqv -n __zqv_needs_command -a auth -d 'Sign in, check or forget the token'
complete -c zqv -n __zqv_needs_command -a deployments -d 'List, inspect, create, stop, resume or destroy deployments'
complete -c zqv -n __zqv_needs_command -a operations -d 'Wait for what a deployment has under way'
complete -c zqv -n __zqv_needs_command -a attach -d 'Run the hosted attach test'
complete -c zqv -n __zqv_needs_command -a deploy -d 'Create, wait, verify and clean up in one go'
complete -c zqv -n __zqv_needs_command -a help -d 'Print the usage text'

complete -c zqv -n '__zqv_using auth' -a login -d 'Device-code login'
complete -c zqv -n '__zqv_using auth' -a status -d 'Where the token comes from and whether it is accepted'
complete -c zqv -n '__zqv_using auth' -a whoami -d 'The identity behind the token'
complete -c zqv -n '__zqv_using auth' -a logout -d 'Forget the stored token'

complete -c zqv -n '__zqv_using deployments' -a list -d 'The table of deployments'
complete -c zqv -n '__zqv_using deployments' -a create -d 'Create a managed core'
complete -c zqv -n '__zqv_using deployments' -a show -d 'One deployment as JSON'
complete -c zqv -n '__zqv_using deployments' -a logs -d 'Its log tail'
complete -c zqv -n '__zqv_using deployments' -a events -d 'Its event history'
complete -c zqv -n '__zqv_using deployments' -a stop -d 'Stop the core and wait until stopped'
complete -c zqv -n '__zqv_using deployments' -a destroy -d 'Remove its cloud resources'
complete -c zqv -n '__zqv_using deployments' -a resume -d 'Start a stopped core again'

complete -c zqv -n '__zqv_using operations' -a wait -d 'Wait for the running operation'
complete -c zqv -n '__zqv_using attach' -a run -d 'Start the hosted attach test'

complete -c zqv -n __zqv_needs_id -a '(__zqv_deployment_ids)'

complete -c zqv -l json -d 'Print JSON output'
complete -c zqv -l yes -d 'Confirm mutating deployment actions'
complete -c zqv -l wait -d 'Wait for hosted-core readiness'
complete -c zqv -l verify -d 'Wait for readiness, then run and verify hosted attach'
complete -c zqv -l verify-attach -d 'Wait for readiness, then run and verify hosted attach'
complete -c zqv -l agent -d 'JSON, auto-confirm, wait and hosted attach verification'
complete -c zqv -l timeout -x -a '5m 10m 30m 1h' -d 'Stop waiting after this duration'
complete -c zqv -l cleanup -x -a 'keep stop destroy' -d 'What deploy does with the core at the end'
complete -c zqv -l api-url -x -d 'Override the zqv API URL'

complete -c zqv -n __zqv_creating -l name -x -d 'Name of the new deployment'
complete -c zqv -n __zqv_creating -l radio-source -x -a auto -d 'Address range of the radio side (CIDR or auto)'
complete -c zqv -n __zqv_creating -l core -x -a 'fivegc free5gc' -d 'Core implementation'
