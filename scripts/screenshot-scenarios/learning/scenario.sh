# The learning store of a user who has used Judge and Auto for a while:
# statistics, records of every kind (an unknown one too), Prefer wins in
# three categories and a dozen classifications, one in a category the
# client does not know. Click the toolbar's Learning button, then scroll
# the flyout with mouse-wheel steps (xdotool click 5).
bodies[/v1/store/stats]=$here/store_stats.json
bodies[/v1/store/records]=$here/store_records.json
bodies[/v1/preferences]=$here/preferences.json
