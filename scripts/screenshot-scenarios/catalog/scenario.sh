# A healthy gateway whose OpenRouter catalog holds forty models (some taking
# images) and a weekly ranking of ten, one without prices and one with half.
# The model menu (left of the send button) has "Other…" at its foot.
bodies[/v1/models/catalog]=$here/catalog.json
bodies[/v1/models/rankings/weekly]=$here/rankings_weekly.json
