# A healthy gateway with a long model id remembered for Manual mode, so
# choosing Manual shows how the model menu's label gives way.
settings[qelt.lastModel]='"nousresearch/hermes-3-llama-3.1-405b-instruct-extended-context"'
