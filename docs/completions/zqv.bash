# bash completion for zqv                                   -*- shell-script -*-
#
# Installed as share/bash-completion/completions/zqv; to try it by hand:
#   source docs/completions/zqv.bash
# It needs nothing from the bash-completion package.

# Options that take the next word as their value.
_zqv_value_options='--api-url --cleanup --timeout --name --radio-source --core'

_zqv_global_options='--json --yes --wait --verify --verify-attach --agent --timeout --cleanup --api-url'
_zqv_create_options='--name --radio-source --core'

# Prints the ids of the user's deployments, one a line. Completion must never
# hang or print errors, so the lookup runs only when `timeout` can bound it,
# with closed input (no prompt can wait for an answer) and without stderr; a
# missing token or an unreachable service simply yields nothing.
_zqv_deployment_ids()
{
    type -P zqv >/dev/null 2>&1 || return 0
    type -P timeout >/dev/null 2>&1 || return 0
    timeout 3 zqv deployments --json </dev/null 2>/dev/null |
        sed -n 's/^      "id": "\([^"\\]*\)",\{0,1\}$/\1/p'
}

_zqv()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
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
    local -a cmd=()
    local i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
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
                    COMPREPLY=($(compgen -W "$(_zqv_deployment_ids)" -- "$cur"))
                    ;;
            esac
            ;;
    esac
    return 0
}

complete -F _zqv zqv
