# The preferences with everything the General tab shows filled in: two
# sessions in the local cache, a store status with its URL and detail, and
# the budget on with caps set (one off). Press ctrl+comma, then scroll the
# tab with mouse-wheel steps over it (mousemove 640 400, click 5).
session_cache=$here/../chat/sessions-cache.json
bodies[/v1/store/status]=$here/store_status.json
settings[qelt.budget.enabled]=true
settings[qelt.budget.schemaVersion]=2
settings[qelt.budget.sessionSoftUsd]=0.5
settings[qelt.budget.sessionHardUsd]=2
settings[qelt.budget.dailySoftUsd]=5
settings[qelt.budget.dailyHardUsd]=0
settings[qelt.analysisIdleSeconds]=1.5
