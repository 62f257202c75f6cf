# A gateway whose learning store holds 30 OpenRouter chat transactions among
# ten records of other kinds (some without tokens, one count only, no time,
# a time that is not ISO 8601, no model, cached ones), and a weekly ranking
# of twelve (one without prices, one with half, one whose name is its id).
# Click the toolbar's Log analysis or Model popularity button.
bodies[/v1/store/stats]=$here/store_stats.json
bodies[/v1/store/records]=$here/store_records.json
bodies[/v1/preferences]=$here/preferences.json
bodies[/v1/models/rankings/weekly]=$here/rankings_weekly.json
