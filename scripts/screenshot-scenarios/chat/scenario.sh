# Two earlier sessions in the local cache, the one about the login form
# reopened, and a canned reply for the next prompt sent.
session_cache=$here/sessions-cache.json
chat_stream=$here/chat-stream.sse
settings[qelt.openLastSessionOnStartup]=true
