# The chat scenario's sessions, and a reply long and slow enough (one token
# every 40 ms for several seconds) to be caught while it streams.
session_cache=$root/scripts/screenshot-scenarios/chat/sessions-cache.json
chat_stream=$here/chat-stream.sse
settings[qelt.openLastSessionOnStartup]=true
