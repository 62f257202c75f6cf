# The chat sessions reopened; the next prompt's stream fails with a very long
# gateway message, which the footer tells cut.
session_cache=$root/scripts/screenshot-scenarios/chat/sessions-cache.json
chat_stream=$here/chat-stream.sse
settings[qelt.openLastSessionOnStartup]=true
