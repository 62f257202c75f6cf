# One session reopened whose finished reply links a remote image and a
# remote SVG drawing, both served by the stand-in gateway: each shows a
# "Load image" / "Load drawing" row until pressed.
session_cache=$here/sessions-cache.json
settings[qelt.openLastSessionOnStartup]=true
bodies[/media/revenue.png]=$here/revenue.png
bodies[/media/logo.svg]=$here/logo.svg
