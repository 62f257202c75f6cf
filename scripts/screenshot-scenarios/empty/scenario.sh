# A healthy gateway with an OpenRouter key and no sessions: the defaults.
