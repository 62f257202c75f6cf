# A healthy gateway whose analysis of any prompt is ready and fills the whole
# intelligence panel: all ten metric cells (a cache hit, a probed latency, a
# preference reason), grader's notes, two prompt alternatives and a first
# route with its score breakdown. Type a prompt of three characters or more;
# the analysis starts after the 2-s pause.
bodies[/v1/preview]=$here/preview.json
bodies[/v1/probe]=$fixtures/probe_response.json
