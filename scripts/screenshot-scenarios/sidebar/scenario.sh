# Twenty sessions of varied size in the local cache, the first one reopened:
# an empty one, one-message ones, long titles, an accented and an emoji
# title, and transcripts that fill three quarters, nine tenths and all of
# the model context. Try --step "mousemove 130 300" for the delete button.
settings[qelt.openLastSessionOnStartup]=true
session_cache=$scratch/sidebar-sessions.json
# The client's default limits, so the bars read as a new user's would.
bodies[/v1/meta/limits]=$here/limits.json

uuid() { printf '5C0A3E1D-2B4F-4C6E-9A8D-%012X' "$1"; }
repeat() { local out='' i; for ((i = 0; i < $2; i++)); do out+=$1; done; printf '%s' "$out"; }
footer() { printf '\\n\\n[ claude-3.5-sonnet · tokens used %d / %d: cost = $%s ]' "$1" "$2" "$3"; }
message_id=0
message() { # role content
  message_id=$((message_id + 1))
  printf '{"content": "%s", "id": "%s", "role": "%s"}' "$2" "$(uuid $((1000 + message_id)))" "$1"
}
# session number, title, cost, messages (already JSON, comma separated)
session() {
  printf '{"id": "%s", "title": "%s", "totalCostUsd": %s, "updatedAt": %d, "messages": [%s]}' \
    "$(uuid "$1")" "$2" "$3" $((768000000 - $1 * 3600)) "$4"
}
chat() { # n: n exchanges of ~400 characters
  local out='' i
  for ((i = 0; i < $1; i++)); do
    out+=$(message user "Can you look at step $i of the deployment plan and tell me what could go wrong?"),
    out+=$(message assistant "Step $i restarts the workers one at a time. $(repeat 'Watch the queue depth and the error rate while it runs. ' 5)$(footer 400 120 0.0012)"),
  done
  printf '%s' "${out%,}"
}
# Part $1 of a long text, $2 blocks of 1,140 characters.
block() { printf 'Part %s. ' "$1"; repeat "$(repeat 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. ' 20)" "$2"; }
long() { # user and assistant in turn, one message per block count
  local out='' i=0 count role
  for count in "$@"; do
    i=$((i + 1))
    if ((i % 2)); then role=user; else role=assistant; fi
    out+=$(message $role "$(block $i "$count")$([ $role = assistant ] && footer 6000 1500 0.0460)"),
  done
  printf '%s' "${out%,}"
}

{
  printf '{"selectedSessionID": "%s", "sessions": [' "$(uuid 1)"
  session 1 "SQL injection in the login form" 0.0046 "$(message user 'Can you check the login form handler for SQL injection?'),$(message assistant "Yes: the handler joins the name into the query. Pass it as a parameter instead.$(footer 388 96 0.0026)"),$(message user 'Does the password reset form have the same problem?'),$(message assistant "No: the reset form already uses a parameterised query.$(footer 512 31 0.0020)")"
  printf ','
  session 2 "New session" 0 ""
  printf ','
  session 3 "Kubernetes rollout strategy for the payments service in three regions" 0.0072 "$(chat 6)"
  printf ','
  session 4 "Quarterly report draft" 0.0920 "$(long 21 21 21 2)"
  printf ','
  session 5 "Nmap scan of the lab network" 0.0031 "$(message user 'Summarise the nmap output of the lab network.'),$(message assistant "Three hosts answer: the router, the NAS and a printer with telnet open.$(footer 820 64 0.0031)")"
  printf ','
  session 6 "Refactor the parser" 0.0920 "$(long 21 21 21 14)"
  printf ','
  session 7 "Translate the README into German" 0 "$(message user 'Please translate the README into German.')"
  printf ','
  session 8 "Café menu ideas" 0.0009 "$(message user 'Ideas for a small café menu with crêpes?'),$(message assistant "Sweet and savoury crêpes, a soup of the day and good coffee.$(footer 90 44 0.0009)")"
  printf ','
  session 9 "🎉 Party planning 🎂" 0.0015 "$(message user 'Plan a birthday party for twelve people 🎈'),$(message assistant "A garden lunch, a cake and a treasure hunt.$(footer 120 60 0.0015)")"
  printf ','
  session 10 "Very long research thread" 0.0920 "$(long 21 21 21 21 10)"
  for n in $(seq 11 20); do
    printf ','
    session "$n" "Deployment question $n" "0.00$((n * 3))" "$(chat $(((n % 4) + 1)))"
  done
  printf ']}\n'
} >"$session_cache"
