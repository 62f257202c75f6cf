# A healthy gateway whose Judge run of any prompt answers with three models:
# one with a code block, one short cached answer and one that failed. Choose
# Judge in the input bar's mode picker, type a prompt and press Return.
bodies[/v1/compare]=$here/compare.json
bodies[/v1/feedback/prefer]=$fixtures/prefer_response.json
