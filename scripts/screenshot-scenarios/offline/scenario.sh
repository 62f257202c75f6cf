# The gateway answers nothing it is asked, so the app sees it offline.
for path in "${!bodies[@]}"; do unset "bodies[$path]"; done
bodies[/none]=$fixtures/health.json
