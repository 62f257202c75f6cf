# A Judge run that answers with eleven models, some with long ids and long
# errors: four cards show and a line says how many more came. Choose Judge
# in the input bar's mode picker, type a prompt and press Return.
bodies[/v1/compare]=$here/compare.json
bodies[/v1/feedback/prefer]=$fixtures/prefer_response.json
