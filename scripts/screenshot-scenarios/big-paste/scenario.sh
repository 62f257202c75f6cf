# Both local guardrails on (prompt injection and sensitive data) and an
# analysis that is always ready, for pasting large texts into the prompt:
# over 100,000 characters the panel says the prompt is not analysed.
bodies[/v1/preview]=$root/scripts/screenshot-scenarios/analysis/preview.json
bodies[/v1/probe]=$fixtures/probe_response.json
settings[qelt.localGuardrailSensitiveInfo]=true
settings[qelt.localGuardrailPromptInjection]=true
