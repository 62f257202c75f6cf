# The gateway is ready but holds no OpenRouter key, which brings up the
# OpenRouter banner: /health says so, and so does the key status.
bodies[/health]=$here/health.json
bodies[/v1/settings/openrouter-key]=$here/openrouter_key_status.json
unset 'bodies[/v1/settings/openrouter-key/check]'
