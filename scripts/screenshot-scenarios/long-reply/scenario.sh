# The chat sessions reopened; the next prompt's reply streams 1,500 lines
# (ten a token), for the transcript at its end while a long reply grows and
# once it is finished and formatted.
session_cache=$root/scripts/screenshot-scenarios/chat/sessions-cache.json
chat_stream=$here/chat-stream.sse
settings[qelt.openLastSessionOnStartup]=true
