# One session reopened whose finished reply shows the formatted text:
# "#" headings, bold, inline code, links, lists, math and a diagram.
session_cache=$here/sessions-cache.json
chat_stream=$here/chat-stream.sse
settings[qelt.openLastSessionOnStartup]=true
