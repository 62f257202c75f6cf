# The chat sessions and, once a prompt is sent, one streamed reply that holds
# after ordinary text, an ordinary picture and an ordinary Mermaid diagram
# every input that once froze, exhausted or read through the app: a Mermaid
# block naming a FIFO, a PNG and /dev/zero in <img src>, pictures of 1 x 4096,
# SVG <use> fan-out as pictures and as diagrams, an SVG link to a drawing of
# 100,000 attributes ("Load drawing"), JPEG headers that hide the real frame
# or hold 50,000 scans, <image> naming "#x" (a FIFO in the app's working
# folder) and "DATA:", and the rule's old gaps, which point at the stand-in's
# /leak/ (none may show in its request log). make_reply.py writes the files
# into the scratch folder at run time. For example:
#   scripts/screenshot --scenario hostile-reply --size 1024x700 \
#     --step "mousemove 600 638 click 1" --step "type --delay 20 'check'" \
#     --step "key Return" --step "sleep 20"
session_cache=$root/scripts/screenshot-scenarios/chat/sessions-cache.json
settings[qelt.openLastSessionOnStartup]=true
app_dir=$scratch/app
python3 "$here/make_reply.py" "$scratch" "$app_dir" || die "the hostile reply could not be written"
chat_stream=$scratch/chat-stream.sse
bodies[/media/attrs.svg]=$scratch/attrs.svg
