# What scripts/demo shows: a ready gateway, three sessions, the one reopened
# holding a formatted reply with a diagram, math and a picture, and a
# streamed answer to every new prompt. The picture is one of the program's
# generated images: scripts/demo copies the *.png of generated_images into
# the data folder's GeneratedImages and puts that folder for
# @GENERATED_IMAGES@ in the session cache.
bodies[/health]=$here/health.json
session_cache=$here/sessions-cache.json
chat_stream=$here/chat-stream.sse
generated_images=$here
settings[qelt.openLastSessionOnStartup]=true
