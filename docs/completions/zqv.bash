# bash completion for zqv                                   -*- shell-script -*-
#
# Installed as share/bash-completion/completions/zqv, where the
# bash-completion package loads it the first time zqv is completed; to try
# it by hand:
#   source docs/completions/zqv.bash
# It needs nothing from the bash-completion package itself.

# Options that take the next word as their value.
_zqv_value_options='--api-url --cleanup --timeout --name --radio-source --core'

_zqv_global_options='--json --yes --wait --verify --verify-attach --agent --timeout --cleanup --api-url'
_zqv_create_options='--name --radio-source --core'

# Reads `zqv deployments --json` and prints one line per deployment: its id,
# a tab, its name and its status ("lab, Ready"); the zsh and fish
# completions hold the same program. Only keys of the records
# themselves count (a nested "id" is not a deployment's); JSON escapes are
# left as they are, except the ones zqv writes for < > & " and \.
_zqv_ids_awk='
function text(line) { sub(/^"[^"]*": "/, "", line); sub(/",?$/, "", line); return line }
function plain(s) {
    gsub(/\\u003c/, "<", s); gsub(/\\u003e/, ">", s); gsub(/\\u0026/, "\\&", s)
    gsub(/\\"/, "\"", s); gsub(/\\\\/, "\\", s); return s
}
{
    line = $0; sub(/^[ \t]+/, "", line)
    if (line ~ /^[]}]/) {
        if (depth == 3 && list && id != "" && id !~ /\\/) {
            about = name; if (label != "") about = about (about == "" ? "" : ", ") label
            print id "\t" plain(about)
        }
        if (depth == 3) { id = ""; name = ""; label = "" }
        if (depth == 2) list = 0
        depth--
        next
    }
    if (depth == 1 && line == "\"deployments\": [") list = 1
    if (depth == 3 && line ~ /^"id": "/) id = text(line)
    if (depth == 3 && line ~ /^"name": "/) name = text(line)
    if (depth == 4 && lifecycle && line ~ /^"label": "/) label = text(line)
    if (line ~ /[[{]$/) { depth++; if (depth == 4) lifecycle = (line == "\"lifecycle\": {") }
}'

# Prints the ids of the user's deployments, one a line, with their names and
# statuses after a tab; the arguments (an --api-url and its value) go ahead
# of the command. A service named on the line gets only the token stored for
# it: ZQV_API_TOKEN is left out there, so a pasted line cannot carry it to
# an address of its choosing. Completion must never hang or print errors, so the lookup
# runs only when `timeout` (or GNU coreutils' `gtimeout`, as Homebrew names
# it) can bound it, with closed input (no prompt can wait for an answer) and
# without stderr; a missing token or an unreachable service yields nothing.
_zqv_deployment_ids()
{
    local bound
    bound=$(type -P timeout || type -P gtimeout) || return 0
    type -P zqv >/dev/null 2>&1 || return 0
    if (($#)); then
        ZQV_API_TOKEN= "$bound" 3 zqv "$@" deployments --json </dev/null 2>/dev/null | awk "$_zqv_ids_awk"
    else
        "$bound" 3 zqv deployments --json </dev/null 2>/dev/null | awk "$_zqv_ids_awk"
    fi
}

_zqv()
{
    # The words up to the cursor split at blanks only: bash also splits
    # COMP_WORDS at ":" and "=", which would cut an --api-url value apart.
    local -a words
    if [[ -n ${COMP_LINE+set} ]]; then
        read -r -a words <<<"${COMP_LINE:0:COMP_POINT}"
        [[ ${COMP_LINE:0:COMP_POINT} == *[[:blank:]] ]] && words+=("")
    else
        words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
    fi
    local cword=$((${#words[@]} - 1))
    local cur=${words[cword]}
    local prev=
    ((cword > 0)) && prev=${words[cword - 1]}
    COMPREPLY=()

    case $prev in
        --cleanup)
            COMPREPLY=($(compgen -W 'keep stop destroy' -- "$cur"))
            return 0
            ;;
        --core)
            COMPREPLY=($(compgen -W 'fivegc free5gc' -- "$cur"))
            return 0
            ;;
        --radio-source)
            COMPREPLY=($(compgen -W 'auto' -- "$cur"))
            return 0
            ;;
        --timeout)
            COMPREPLY=($(compgen -W '5m 10m 30m 1h' -- "$cur"))
            return 0
            ;;
        --api-url | --name)
            return 0
            ;;
    esac

    # The command words typed so far: options may stand anywhere, so skip
    # them and the values of those that take one.
    local -a cmd=() api=()
    local i word url
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $word == --api-url ]] && ((i + 1 < cword)); then
            # The service the ids come from, unquoted as far as it needs.
            url=${words[i + 1]}
            url=${url#[\"\']}
            api=(--api-url "${url%[\"\']}")
        fi
        if [[ " $_zqv_value_options " == *" $word "* ]]; then
            ((i++))
        elif [[ $word != --* ]]; then
            cmd+=("$word")
        fi
    done

    local creating=
    if [[ ${cmd[0]-} == deploy || "${cmd[0]-} ${cmd[1]-}" == "deployments create" ]]; then
        creating=1
    fi

    if [[ $cur == -* || -n $creating ]]; then
        local options=$_zqv_global_options
        [[ -n $creating ]] && options="$_zqv_create_options $options"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi

    case ${#cmd[@]} in
        0)
            COMPREPLY=($(compgen -W 'auth deployments operations attach deploy help' -- "$cur"))
            ;;
        1)
            case ${cmd[0]} in
                auth) COMPREPLY=($(compgen -W 'login status whoami logout' -- "$cur")) ;;
                deployments) COMPREPLY=($(compgen -W 'list create show logs events stop destroy resume' -- "$cur")) ;;
                operations) COMPREPLY=($(compgen -W 'wait' -- "$cur")) ;;
                attach) COMPREPLY=($(compgen -W 'run' -- "$cur")) ;;
            esac
            ;;
        2)
            case "${cmd[0]} ${cmd[1]}" in
                'deployments show' | 'deployments logs' | 'deployments events' | \
                    'deployments stop' | 'deployments destroy' | 'deployments resume' | \
                    'operations wait' | 'attach run')
                    local ids
                    ids=$(_zqv_deployment_ids "${api[@]}" | cut -f 1)
                    COMPREPLY=($(compgen -W "$ids" -- "$cur"))
                    ;;
            esac
            ;;
    esac
    return 0
}

complete -F _zqv zqv
