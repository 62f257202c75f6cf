# MCP on, with a custom server that takes a bearer token and a deferred stdio
# server beside the two managed presets (left off: switching one on starts its
# process). A connection check fails with a 401. Open the preferences with
# Ctrl+, and pick the MCP tab.
settings[qelt.mcpEnabled]=true
settings[qelt.mcpServers]="{\"@data\": \"$(base64 -w0 "$here/servers.json")\"}"
bodies[/v1/mcp/check]=$here/mcp_check_failed.json
